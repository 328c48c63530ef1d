/*
 * Parses kernel source through per-language front ends and hands each resulting kernel to a
 * compiler object. Beforehand, the built-in declarations are parsed into six process-wide symbol
 * tables, one per language; a compile starts from its language's table and pushes its own levels
 * on it. Parsing, tree work and library access go through function objects in a shared services
 * record, which has to be filled before either step. Both steps hold the front-end lock, because
 * the preprocessor state and the services are global.
 */
#include "framework/kernforge/parser/CompileDriver.h"

#include <cstring>
#include <set>

#include "framework/kernforge/parser/AtomTable.h"
#include "framework/kernforge/parser/CPPStruct.h"
#include "framework/kernforge/parser/SourceLocation.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {
namespace {

constexpr const char* kLanguageNotSupported = "Not implemented: Language not supported for compilation\n";

// A function-local static is built on first use, so the record exists however early it is asked
// for.
CompileDriverServices& servicesStorage() {
    static CompileDriverServices services;
    return services;
}

// The six built-in tables, between initializeBuiltInSymbolTables and terminate.
std::unique_ptr<std::array<TSymbolTable, 6>> gBuiltInTables;

// Lets 0 to EShLangGeneralPurpose through and throws for the rest, which keeps the array indexing
// by language in bounds.
void checkLanguage(EShLanguage language) {
    if (language < 0 || language > EShLangGeneralPurpose) QOR_THROW(kLanguageNotSupported);
}

LanguageFrontEnd& frontEnd(EShLanguage language) {
    checkLanguage(language);
    return servicesStorage().languages[std::size_t(language)];
}

// For optional hooks: calling an empty std::function directly would throw.
void callIf(const std::function<void()>& f) {
    if (f) f();
}

int32_t countErrors(const std::vector<ErrorWarningInfo>& list) {
    int32_t n = 0;
    // The comparison adds 1 for an error and 0 for another kind, so two errors and a warning count
    // as 2.
    for (const auto& d : list) n += d.kind == kInfoError;
    return n;
}

// Ends the preprocessor and the scanner's buffer however a parse ends (also by an exception),
// so the next compile starts clean.
class ParseSession {
public:
    explicit ParseSession(EShLanguage language) : language_(language) {}
    ~ParseSession() { finish(); }
    void finish() {
        if (done_) return;
        // Set before the work, so the destructor that follows an explicit finish does not tear
        // down a second time.
        done_ = true;
        finalizePreprocessor();
        callIf(frontEnd(language_).releaseScannerBuffer);
    }

private:
    EShLanguage language_;
    bool done_ = false;
};

// Parses one language's built-in texts into a single new level of the table. On failure it returns
// false with the reasons appended to the diagnostics, and the table keeps what was entered up to
// then.
bool initializeLanguageSymbolTable(const std::array<std::vector<std::string>, 6>& texts, EShLanguage language,
                                   std::vector<ErrorWarningInfo>& diagnostics, TSymbolTable& table) {
    auto& services = servicesStorage();
    std::shared_ptr<FunctionLibrary> library;  // a new, empty function library
    auto builder = services.makeBuilder ? services.makeBuilder() : nullptr;
    const std::vector<PredefinedVariable> noPredefined;
    // The context gets a bare pointer to the builder, which is declared earlier and therefore
    // destroyed later.
    ParseHelper context(table, builder.get(), language, diagnostics, library, noPredefined, 0);
    checkLanguage(context.language);
    callIf(frontEnd(language).resetScanner);
    table.push();  // the built-in level
    if (initializePreprocessor() != 0) {
        diagnostics.emplace_back(0, 0, "Unable to intialize the Preprocessor", kInfoError);
        return false;
    }
    ParseSession session(language);
    // The metadata language parses no texts, but its table still has the pushed level and goes
    // through identifyBuiltIns.
    if (language != EShLangKernelMetadata) {
        for (const std::string& text : texts[std::size_t(language)]) {
            const char* strings[] = {text.c_str()};
            const int32_t lengths[] = {int32_t(text.size())};
            const auto& parse = frontEnd(language).parse;
            // A language without a parse routine counts as a failed parse, not as one with nothing
            // to do.
            const int result = parse ? parse(strings, 1, lengths, 0, context) : 1;
            if (result != 0) {
                diagnostics.emplace_back(0, 0, "Unable to parse built-ins", kInfoError);
                // Keep what the parse reported: it says what went wrong in the built-in text.
                for (const auto& d : context.globalDiagnostics) diagnostics.push_back(d);
                for (const auto& record : context.kernelRecords)
                    for (const auto& d : record.diagnostics) diagnostics.push_back(d);
                return false;
            }
        }
    }
    // Runs after the texts are parsed, since the functions have to be in the table before they can
    // be identified.
    if (services.identifyBuiltIns) services.identifyBuiltIns(language, table);
    session.finish();
    return true;
}

}  // namespace

// EShLangCount fills unused candidate places and matches nothing: (tested, a, b, EShLangCount,
// EShLangCount, EShLangCount) compares against a and b only.
bool isLanguageOneOf(EShLanguage tested, EShLanguage a, EShLanguage b, EShLanguage c, EShLanguage d,
                     EShLanguage e) {
    QOR_CHECK(tested != EShLangCount, "testValue != EShLangCount");
    for (EShLanguage candidate : {a, b, c, d, e})
        if (candidate != EShLangCount && candidate == tested) return true;
    return false;
}

// The caller must keep the returned lock in a variable, as a discarded one unlocks at once. The
// mutex is recursive, so a thread that already holds it may enter again, for instance from a
// service callback.
std::unique_lock<std::recursive_mutex> lockFrontEnd() {
    static std::recursive_mutex frontEnd;
    return std::unique_lock<std::recursive_mutex>(frontEnd);
}

void setCompileDriverServices(CompileDriverServices services) { servicesStorage() = std::move(services); }

CompileDriverServices& compileDriverServices() { return servicesStorage(); }

void initializeAtomTable() {
    QOR_CHECK(!atomTableExists(), "!atable");
    resetAtomTable();
}

void terminateAtomTable() {
    QOR_CHECK(atomTableExists(), "atable");
    releaseAtomTable();
}

bool initializeBuiltInSymbolTables(std::vector<ErrorWarningInfo>& diagnostics) {
    const auto oneCompileAtATime = lockFrontEnd();
    std::array<TSymbolTable, 6> local;
    auto& services = servicesStorage();
    const std::array<std::vector<std::string>, 6> texts =
        services.builtInDeclarationTexts ? services.builtInDeclarationTexts() : std::array<std::vector<std::string>, 6>{};
    bool allBuilt = true;
    for (EShLanguage language : {EShLangImageKernel, EShLangKernelMetadata, EShLangMaterialKernel, EShLangVertexKernel})
        allBuilt &= initializeLanguageSymbolTable(texts, language, diagnostics, local[std::size_t(language)]);
    for (std::size_t shared : {std::size_t(EShLangFunctionLibrary), std::size_t(EShLangGeneralPurpose)}) {
        // These two languages have no parse of their own: they take over the table in slot 0, with
        // its id counter, so both go on counting from the same number.
        local[shared] = local[0];
        local[shared].setUniqueIdCounter(local[0].uniqueIdCounter());
    }
    auto tables = std::make_unique<std::array<TSymbolTable, 6>>();
    // The copies are completed in a new array before the global is replaced; an exception while
    // copying leaves the earlier tables in place. The replacement happens even when a language
    // failed, which only the return value and the diagnostics show.
    for (std::size_t i = 0; i < 6; ++i) (*tables)[i] = local[i].deepCopy();
    gBuiltInTables = std::move(tables);
    return allBuilt;
}

bool terminateBuiltInSymbolTables() {
    gBuiltInTables.reset();
    return true;
}

bool builtInSymbolTablesExist() { return gBuiltInTables != nullptr; }

// The reference holds until the tables are terminated or built again.
const TSymbolTable& builtInSymbolTable(EShLanguage language) {
    QOR_CHECK(gBuiltInTables != nullptr, "builtInSymbolTables");
    checkLanguage(language);
    return (*gBuiltInTables)[std::size_t(language)];
}

void nameKernelRoot(ParseHelper& context, KernelParseData& record) {
    checkLanguage(context.language);
    auto& services = servicesStorage();
    const bool library = context.language == EShLangFunctionLibrary || context.language == EShLangGeneralPurpose;
    std::string name = record.name;
    if (name.empty()) name = library ? context.libraryName : context.kernelName;
    // Without an isSequence service the root counts as no sequence and is wrapped. Wrapping
    // precedes naming because the name belongs on the sequence node.
    if (!(services.isSequence && services.isSequence(record.root))) {
        QOR_CHECK(static_cast<bool>(services.wrapInSequence), "wrapInSequence");
        record.root = services.wrapInSequence(record.root);
    }
    if (services.setName) services.setName(record.root, name);
}

// Joins the needed library trees in front of the kernel's tree, each library once. With names [A,
// B], where A imports B and B imports C, the list grows to [A, B, B, C]; read backwards without
// repeats it gives C, B, A, then the root. The names come by value, so the caller's list does not
// grow.
std::shared_ptr<ParseTreeNode> linkLibraryFunctions(const std::shared_ptr<ParseTreeNode>& root,
                                                    std::vector<std::string> names, FunctionLibrary* library) {
    auto& services = servicesStorage();
    QOR_CHECK(static_cast<bool>(services.joinTrees), "joinTrees");
    QOR_CHECK(names.empty() || library != nullptr, "functionLibrary");
    // Closure: every library needed directly or through another one.
    std::set<std::string> seen;
    // Walks by index because the body appends to the list, which can invalidate iterators. The
    // seen set also ends import cycles: if A and B import each other, [A] grows to [A, B, A] and
    // the last entry is skipped.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!seen.insert(names[i]).second) continue;
        QOR_CHECK(static_cast<bool>(services.libraryImports), "libraryImports");
        const std::vector<std::string> imports = services.libraryImports(*library, names[i]);
        names.insert(names.end(), imports.begin(), imports.end());
    }
    // Backwards: a library's last place in the list decides where it stands.
    std::shared_ptr<ParseTreeNode> joined;
    std::set<std::string> taken;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!taken.insert(*it).second) continue;
        QOR_CHECK(static_cast<bool>(services.libraryTree), "libraryTree");
        // On the first round the left tree is null, as it is below when no library is named, so
        // joinTrees has to accept that.
        joined = services.joinTrees(joined, services.libraryTree(*library, *it));
    }
    return services.joinTrees(joined, root);
}

// One text may hold several kernels: the parse fills a record for each, and the records then go to
// the compiler one by one. The result is true only if the parse and each kernel succeeded.
bool compileKernelSource(TCompiler* compiler, const char* const* strings, int32_t count, int32_t inputStringId,
                         std::shared_ptr<FunctionLibrary> library, const std::vector<PredefinedVariable>& predefined,
                         int32_t mode) {
    const auto oneCompileAtATime = lockFrontEnd();
    setEndInputAfterMetadata(false);
    if (compiler == nullptr) return false;
    // An empty input is a success and needs no built-in tables, whereas a null compiler is a
    // failure even then.
    if (count == 0) return true;
    auto& services = servicesStorage();
    const EShLanguage language = compiler->getLanguage();

    // Raises the internal error "builtInSymbolTables" unless the built-in tables were set up
    // before.
    TSymbolTable table(builtInSymbolTable(language));
    table.push();  // the context level
    std::vector<ErrorWarningInfo> scratch;
    auto builder = services.makeBuilder ? services.makeBuilder() : nullptr;
    ParseHelper context(table, builder.get(), language, scratch, library, predefined, mode);
    context.initializeExtensionBehavior();
    checkLanguage(context.language);
    callIf(frontEnd(language).resetScanner);
    initializePreprocessor();
    ParseSession session(language);
    bool success = true;

    table.push();  // the global scope of the source
    if (table.levelCount() > 3) scratch.emplace_back(inputStringId, 0, "Wrong symbol table level", kInfoError);
    for (const PredefinedVariable& p : predefined) {
        auto variable = TVariable::create(p.name, p.type, 0);
        variable->getType().changeQualifier(p.qualifier);
        table.insert(variable);  // a second variable of one name is not entered
    }

    checkLanguage(context.language);
    const auto& parse = frontEnd(language).parse;
    QOR_CHECK(static_cast<bool>(parse), "parse routine");
    // A failed parse fixes the overall result but does not end the function, so kernels finished
    // before the error are still compiled.
    if (parse(strings, count, nullptr, inputStringId, context) != 0) success = false;

    // Each kernel stands on its own diagnostics: an error in one kernel of the text (a failed
    // parse included, whose error is the failing kernel's) leaves the others as they are. A
    // kernel the parse never finished has no tree.
    for (KernelParseData& record : context.kernelRecords) {
        const bool library4or5 = language == EShLangFunctionLibrary || language == EShLangGeneralPurpose;
        // A tree nested deeper than the language allows is refused here, before any pass.
        if (record.root && services.dropIfNestedTooDeep) {
            if (const auto deep = services.dropIfNestedTooDeep(record.root))
                record.diagnostics.emplace_back(inputStringId, deep->line, nestingTooDeepReason(deep->what), kInfoError);
        }
        // Warnings do not hold a kernel back; a missing tree or a single error does.
        if (record.root && countErrors(record.diagnostics) == 0) {
            if (services.postProcess && !services.postProcess(record.root, language)) success = false;
            // Naming comes before linking, so the name goes on the kernel's own sequence and not
            // on the tree joined from libraries and kernel.
            nameKernelRoot(context, record);
            // For the other languages nothing is linked in; their imports are just passed on to
            // the compiler as names.
            if (language == EShLangImageKernel || language == EShLangMaterialKernel || language == EShLangVertexKernel) {
                record.root = linkLibraryFunctions(record.root, record.importedLibraries, context.functionLibrary.get());
            }
            // Each kernel keeps the name the grammar gave it; the context's name (the last
            // one seen) stands in only where the record has none.
            std::string name = record.name;
            if (name.empty()) name = library4or5 ? context.libraryName : context.kernelName;
            if (!compiler->compile(name, record.metadata, record.root, record.inputImages, record.outputs,
                                   record.parameters, record.dependents, record.declaredSymbols,
                                   record.importedLibraries, record.diagnostics))
                success = false;
        } else {
            // Gives a record with neither tree nor error a reason for its failure; one that
            // already has an error keeps its list unchanged.
            if (countErrors(record.diagnostics) == 0 && !record.root)
                record.diagnostics.emplace_back(0, 0, "No kernel found (possibly empty file)", kInfoError);
            std::string name = record.name;
            if (name.empty()) name = library4or5 ? context.libraryName : context.kernelName;
            // The compiler hears of a failed kernel too, with a null tree beside its name and
            // diagnostics. The return value is not needed, as the overall result becomes false
            // anyway.
            compiler->compile(name, record.metadata, nullptr, record.inputImages, record.outputs, record.parameters,
                              record.dependents, record.declaredSymbols, record.importedLibraries,
                              record.diagnostics);
            success = false;
        }
    }

    // The preprocessor stays up until the last kernel is compiled. Should a compile throw, the
    // session's destructor does this step instead.
    session.finish();
    checkLanguage(context.language);
    return success;
}

}  // namespace Qor::Kernforge
