// The parameter value converter, over a recording stand-in of the IR's constant classes: each
// parameter value type must reach the right constant maker with the right values in order.
#include <gtest/gtest.h>

#include <memory>
#include <variant>
#include <vector>

#include "framework/kernforge/qorir/ValueConverter.h"
#include "framework/tidewire/IntervalParameter.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {
namespace {

// Stand-in IR: literals and constants that remember what they were made of, and a module that
// pools every constant made on it.
struct FakeIr {
    // Declared ahead because Module and ConstantValue refer to each other; a vector of shared
    // pointers needs no complete type here.
    struct ConstantValue;
    struct Module {
        std::vector<std::shared_ptr<ConstantValue>> pool;
    };

    struct AtomicValue {
        // The variant keeps the kind as well as the value, and two variants are equal only if
        // their kinds agree, so an int 1 never equals a float 1 or true.
        std::variant<int32_t, float, bool> value;
        static std::shared_ptr<AtomicValue> createInt(int32_t v) { return make(v); }
        static std::shared_ptr<AtomicValue> createFloat(float v) { return make(v); }
        static std::shared_ptr<AtomicValue> createBool(bool v) { return make(v); }
        static std::shared_ptr<AtomicValue> make(std::variant<int32_t, float, bool> v) {
            auto a = std::make_shared<AtomicValue>();
            a->value = v;
            return a;
        }
    };
    using AtomicValues = std::vector<std::shared_ptr<AtomicValue>>;
    using MatrixRows = std::vector<std::vector<float>>;

    struct VectorValue {
        AtomicValues elements;
        static std::shared_ptr<VectorValue> create(const AtomicValues& e) {
            auto v = std::make_shared<VectorValue>();
            v->elements = e;
            return v;
        }
    };
    struct MatrixValue {
        MatrixRows rows;
        static std::shared_ptr<MatrixValue> create(const MatrixRows& r) {
            auto m = std::make_shared<MatrixValue>();
            m->rows = r;
            return m;
        }
    };

    // The virtual destructor makes the type polymorphic, which the dynamic casts in atomsOf,
    // atomOf and rowsOf depend on.
    struct ConstantValue {
        virtual ~ConstantValue() = default;
        // A plain pointer, because the pool already holds shared ownership of the constant; a
        // shared pointer back would form a cycle that is never freed.
        Module* module = nullptr;
    };
    // Each constant maker ends here: it notes the module on the constant, adds the constant to the
    // pool and returns it with its derived type. A test can thus count what one conversion made.
    template <typename C>
    static std::shared_ptr<C> pooled(std::shared_ptr<C> c, const std::shared_ptr<Module>& m) {
        c->module = m.get();
        m->pool.push_back(c);
        return c;
    }
    // ValueConverter is instantiated with FakeIr and finds these classes and makers by name, so
    // their names and parameters have to follow what the converter calls.
    struct ConstantAtomicValue : ConstantValue {
        std::shared_ptr<AtomicValue> atomic;
        static std::shared_ptr<ConstantAtomicValue> createIntConstant(int32_t v, std::shared_ptr<Module> m) {
            return make(AtomicValue::createInt(v), m);
        }
        static std::shared_ptr<ConstantAtomicValue> createFloatConstant(float v, std::shared_ptr<Module> m) {
            return make(AtomicValue::createFloat(v), m);
        }
        static std::shared_ptr<ConstantAtomicValue> createBoolConstant(bool v, std::shared_ptr<Module> m) {
            return make(AtomicValue::createBool(v), m);
        }
        static std::shared_ptr<ConstantAtomicValue> make(std::shared_ptr<AtomicValue> a,
                                                         const std::shared_ptr<Module>& m) {
            auto c = std::make_shared<ConstantAtomicValue>();
            c->atomic = std::move(a);
            return pooled(c, m);
        }
    };
    struct ConstantVectorValue : ConstantValue {
        std::shared_ptr<VectorValue> vector;
        static std::shared_ptr<ConstantVectorValue> create(std::shared_ptr<VectorValue> v, std::shared_ptr<Module> m) {
            auto c = std::make_shared<ConstantVectorValue>();
            c->vector = std::move(v);
            return pooled(c, m);
        }
    };
    struct ConstantMatrixValue : ConstantValue {
        std::shared_ptr<MatrixValue> matrix;
        static std::shared_ptr<ConstantMatrixValue> create(std::shared_ptr<MatrixValue> v, std::shared_ptr<Module> m) {
            auto c = std::make_shared<ConstantMatrixValue>();
            c->matrix = std::move(v);
            return pooled(c, m);
        }
    };
    struct ConstantStringValue : ConstantValue {
        QorString text;
        static std::shared_ptr<ConstantStringValue> create(const QorString& s, std::shared_ptr<Module> m) {
            auto c = std::make_shared<ConstantStringValue>();
            c->text = s;
            return pooled(c, m);
        }
    };
};

using Converter = ir::ValueConverter<FakeIr>;
using Atom = std::variant<int32_t, float, bool>;

// Converts one parameter as the metadata utilities do and returns the result.
std::shared_ptr<FakeIr::ConstantValue> convert(Tidewire::ParameterBase& p,
                                               const std::shared_ptr<FakeIr::Module>& module) {
    // The converter is a visitor: the parameter calls it back with its typed value, and the
    // constant is left in result_.
    Converter c(module);
    p.visit(c);
    return c.result_;
}

template <typename T>
std::shared_ptr<FakeIr::ConstantValue> convertValue(const T& value, std::shared_ptr<FakeIr::Module> module = nullptr) {
    // A module made here ends with this call. The constant lives on through the returned pointer,
    // but its module field may only be read when the caller passed a module and still holds it, as
    // the scalar test does.
    if (!module) module = std::make_shared<FakeIr::Module>();
    auto p = Tidewire::Parameter<T>::create(value, "entry");
    return convert(*p, module);
}

// A constant of another class records a failure and gives an empty list, so the caller's
// comparison runs on without a null pointer.
std::vector<Atom> atomsOf(const std::shared_ptr<FakeIr::ConstantValue>& c) {
    auto v = std::dynamic_pointer_cast<FakeIr::ConstantVectorValue>(c);
    EXPECT_NE(v, nullptr);
    std::vector<Atom> out;
    if (v)
        for (const auto& a : v->vector->elements) out.push_back(a->value);
    return out;
}

// With a wrong class the fallback Atom{} is the int 0, since a variant starts out with its first
// alternative.
Atom atomOf(const std::shared_ptr<FakeIr::ConstantValue>& c) {
    auto a = std::dynamic_pointer_cast<FakeIr::ConstantAtomicValue>(c);
    EXPECT_NE(a, nullptr);
    return a ? a->atomic->value : Atom{};
}

FakeIr::MatrixRows rowsOf(const std::shared_ptr<FakeIr::ConstantValue>& c) {
    auto m = std::dynamic_pointer_cast<FakeIr::ConstantMatrixValue>(c);
    EXPECT_NE(m, nullptr);
    return m ? m->matrix->rows : FakeIr::MatrixRows{};
}

TEST(ValueConverter, ScalarsBecomeAtomicConstantsOnTheModule) {
    auto module = std::make_shared<FakeIr::Module>();
    auto c = convertValue<int>(-7, module);
    EXPECT_EQ(atomOf(c), Atom(int32_t(-7)));
    EXPECT_EQ(c->module, module.get());
    // One scalar makes exactly one constant, and the pool holds the very object that is returned.
    ASSERT_EQ(module->pool.size(), 1u);
    EXPECT_EQ(module->pool[0], c);
    EXPECT_EQ(atomOf(convertValue<float>(2.5f)), Atom(2.5f));
    EXPECT_EQ(atomOf(convertValue<bool>(true)), Atom(true));
}

TEST(ValueConverter, VectorsKeepComponentOrderAndKind) {
    // Typed as int32_t so that each becomes the int32_t alternative of Atom; four different values
    // reveal a swapped or repeated component.
    const int32_t i1 = 1, i2 = 2, i3 = 3, i4 = 4;
    EXPECT_EQ(atomsOf(convertValue(int2(i1, i2))), (std::vector<Atom>{i1, i2}));
    EXPECT_EQ(atomsOf(convertValue(int3(i1, i2, i3))), (std::vector<Atom>{i1, i2, i3}));
    EXPECT_EQ(atomsOf(convertValue(int4(i1, i2, i3, i4))), (std::vector<Atom>{i1, i2, i3, i4}));
    EXPECT_EQ(atomsOf(convertValue(float2(0.5f, 1.5f))), (std::vector<Atom>{0.5f, 1.5f}));
    EXPECT_EQ(atomsOf(convertValue(float3(1.f, 2.f, 3.f))), (std::vector<Atom>{1.f, 2.f, 3.f}));
    EXPECT_EQ(atomsOf(convertValue(float4(1.f, 2.f, 3.f, 4.f))), (std::vector<Atom>{1.f, 2.f, 3.f, 4.f}));
    EXPECT_EQ(atomsOf(convertValue(bool2(true, false))), (std::vector<Atom>{true, false}));
    EXPECT_EQ(atomsOf(convertValue(bool3(false, true, false))), (std::vector<Atom>{false, true, false}));
    EXPECT_EQ(atomsOf(convertValue(bool4(true, true, false, true))), (std::vector<Atom>{true, true, false, true}));
}

// A matrix whose element (i, j) is 10 i + j, so every position is told apart.
template <int N>
Matrix<N> numbered() {
    Matrix<N> m;
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) m(i, j) = float(10 * i + j);
    return m;
}

// Built by hand in the order expected of the converter, first index outside: for N = 2 the rows
// are {0, 1} and {10, 11}. A transposed result would be {0, 10} and {1, 11}.
template <int N>
FakeIr::MatrixRows numberedRows() {
    FakeIr::MatrixRows rows(N);
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) rows[i].push_back(float(10 * i + j));
    return rows;
}

TEST(ValueConverter, MatricesBecomeOneSequencePerFirstIndex) {
    // Only element (0, 1) is set, so the 5 has to land in the first sequence at the second place;
    // the zeros rely on a fresh float2x2 being all zero.
    float2x2 m;
    m(0, 1) = 5.0f;
    EXPECT_EQ(rowsOf(convertValue(m)), (FakeIr::MatrixRows{{0.f, 5.f}, {0.f, 0.f}}));
    EXPECT_EQ(rowsOf(convertValue(numbered<2>())), numberedRows<2>());
    EXPECT_EQ(rowsOf(convertValue(numbered<3>())), numberedRows<3>());
    EXPECT_EQ(rowsOf(convertValue(numbered<4>())), numberedRows<4>());
}

TEST(ValueConverter, StringsAreCopied) {
    for (const char* text : {"", "sRGB primaries"}) {
        auto c = std::dynamic_pointer_cast<FakeIr::ConstantStringValue>(convertValue(QorString(text)));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->text, text);
    }
}

TEST(ValueConverter, IntervalParametersGiveTheirCurrentValue) {
    auto p = Tidewire::IntervalParameter<float>::create(0.25f, 0.0f, 1.0f, "amount");
    // The parameter starts at 0.25 with bounds 0 and 1, so after this 0.75 can only come from the
    // current value.
    p->setValue(0.75f);
    EXPECT_EQ(atomOf(convert(*p, std::make_shared<FakeIr::Module>())), Atom(0.75f));
}

TEST(ValueConverter, ValueTypesWithoutConstantFormAreRefused) {
    auto module = std::make_shared<FakeIr::Module>();
    // These are refused by type and not by content: a sequence with one element is in the list as
    // well as empty ones.
    std::vector<std::shared_ptr<Tidewire::ParameterBase>> refused = {
        Tidewire::Parameter<unsigned int>::create(3u, "u"),
        Tidewire::Parameter<Tidewire::UnsignedLong>::create(Tidewire::UnsignedLong(3), "ul"),
        Tidewire::Parameter<Tidewire::FloatSequence>::create(Tidewire::FloatSequence{1.f}, "fs"),
        Tidewire::Parameter<Tidewire::Float2Sequence>::create(Tidewire::Float2Sequence{}, "f2s"),
        Tidewire::Parameter<Tidewire::Float3Sequence>::create(Tidewire::Float3Sequence{}, "f3s"),
        Tidewire::Parameter<Tidewire::Float4Sequence>::create(Tidewire::Float4Sequence{}, "f4s"),
    };
    for (const auto& p : refused) {
        Converter c(module);
        // An int is converted first so that result_ holds a constant; otherwise the check at the
        // end would just compare null with null.
        auto earlier = Tidewire::Parameter<int>::create(1, "earlier");
        earlier->visit(c);
        const auto kept = c.result_;
        try {
            p->visit(c);
            ADD_FAILURE() << "not refused: " << p->name();
        } catch (const InternalException& e) {
            // The exception carries the text of the failed condition, here the bare false.
            EXPECT_EQ(e.text(), "false");
        }
        EXPECT_EQ(c.result_, kept) << "the result stays as it was";
    }
}

}  // namespace
}  // namespace Qor::Kernforge
