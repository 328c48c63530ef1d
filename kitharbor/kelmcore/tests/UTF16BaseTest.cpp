#include "kitharbor/kelmcore/Strings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace kelmcore;
using namespace kelmcore::data;

// A string kind of the test's own whose characters lie in a std::u16string: everything but
// UTF16Buffer comes from UTF16Base.
class OwnText final : public UTF16Base {
public:
    explicit OwnText(std::u16string text) : UTF16Base(int32_t(text.size())), text_(std::move(text)) {}
    const char16_t* UTF16Buffer() const override { return text_.c_str(); }
    const char* ClassName() const override { return "OwnText"; }

private:
    std::u16string text_;
};

class KelmcoreUTF16Base : public ::testing::Test {
    base::PoolScope pool_;
};

TEST_F(KelmcoreUTF16Base, StringsKeepingUTF16StorageAnswerFromIt) {
    IKCString* text = AutoReleaseT(new OwnText(u"grüße, twenty characters"));
    EXPECT_EQ(text->Length(), 24);
    EXPECT_EQ(text->CharAt(3), u'ß');
    EXPECT_EQ(text->WideCString(), text->UTF16Buffer());
    EXPECT_EQ(text->WideCString()[24], u'\0');
    char16_t part[5] = {};
    text->GetChars(part, 0, 5);
    EXPECT_EQ(std::u16string(part, 5), u"grüße");
    // Equal to every other kind of string of the same characters, both ways, with one hash.
    IKCString* same = StringFromUtf8("grüße, twenty characters");
    EXPECT_TRUE(text->IsEqual(same));
    EXPECT_TRUE(same->IsEqual(text));
    EXPECT_EQ(text->Hash(), same->Hash());
    EXPECT_EQ(std::string(text->CString()), "grüße, twenty characters");
    // Strings of the library's own kind are UTF16Base too.
    EXPECT_NE(dynamic_cast<UTF16Base*>(same), nullptr);
    EXPECT_EQ(dynamic_cast<UTF16Base*>(Literal("x")), nullptr);
}

TEST_F(KelmcoreUTF16Base, ReadsOutsideTheTextAreRefused) {
    IKCString* text = AutoReleaseT(new OwnText(u"abc"));
    char16_t buffer[8] = {};
    EXPECT_THROW(text->CharAt(3), base::KCOutOfRange);
    EXPECT_THROW(text->CharAt(-1), base::KCOutOfRange);
    EXPECT_THROW(text->GetChars(buffer, 2, 2), base::KCOutOfRange);
    EXPECT_THROW(text->GetChars(buffer, -1, 1), base::KCOutOfRange);
    EXPECT_THROW(text->GetChars(nullptr, 0, 2), base::KCNullPtr);
    text->GetChars(nullptr, 3, 0);  // nothing to copy
    text->GetChars(buffer, 1, 2);
    EXPECT_EQ(std::u16string(buffer), u"bc");
}

}  // namespace
