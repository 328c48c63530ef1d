// The resource library against its callers: every number the installer loads, with as many
// "%s" as the installer fills. A missing text is asked for with LoadResourceText, never only
// through FormatResourceText, whose stand-in "Message <n>: <arguments>" would let it pass.
#include "kitharbor/extension/tests/ExtensionFixture.h"

namespace {

using extension_test::U8;

// Walks a table of text numbers and argument counts and holds the resource library to it. The raw
// text of a number must carry as many "%s" as its count. The text is then formatted with marks as
// arguments, and the marks must turn up in the result. A missing text is recorded and passed over,
// so one run names all the gaps. Two further texts must contain a literal placeholder.
class ResourceTexts : public extension_test::ExtensionMachine {};

// Counts matches that don't overlap, since the search goes on behind the last match: "%s and %s"
// gives 2. `part` must not be empty, because an empty match would never move the search forward.
size_t countOf(const std::u16string& text, const std::u16string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::u16string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

TEST_F(ResourceTexts, EveryNumberTheInstallerUsesHasItsTextWithItsArguments) {
    // Each number and the count of arguments the installer formats it with (0: loaded as is).
    struct Use {
        uint32_t id;
        // Runs from 0 to 4 in the table, which is the range that the marks and the switch below
        // cover.
        int args;
    };
    static const Use kUses[] = {
        {2016, 0}, {2017, 0}, {4016, 1}, {4017, 3}, {4018, 0}, {4019, 1}, {4020, 1}, {4021, 1}, {4022, 1},
        {4023, 3}, {4024, 1}, {4026, 2}, {4027, 1}, {4029, 0}, {4030, 1}, {4031, 0}, {4032, 0}, {4034, 2},
        {4036, 1}, {4038, 1}, {4039, 0}, {4040, 1}, {4042, 0}, {4043, 0}, {4045, 1}, {4046, 1}, {4047, 1},
        {4048, 0}, {4051, 0}, {4052, 0}, {4053, 0}, {4057, 0}, {4061, 0}, {4062, 1}, {4063, 0}, {4065, 0},
        {4066, 0}, {4067, 0}, {4072, 1}, {4075, 0}, {4076, 0}, {4077, 0}, {4078, 0}, {4079, 0}, {4080, 0},
        {4081, 2}, {4087, 0}, {4089, 0}, {4096, 0}, {4097, 0}, {4098, 0}, {4099, 0}, {4101, 0}, {4102, 1},
        {4103, 1}, {4106, 1}, {4112, 0}, {4115, 0}, {4117, 0}, {4132, 0}, {4133, 0}, {4134, 0}, {4135, 0},
        {4136, 0}, {4139, 0}, {4140, 0}, {4141, 0}, {4142, 0}, {4143, 0}, {4144, 0}, {4145, 0}, {4146, 0},
        {4147, 0}, {4148, 0}, {4150, 0}, {4151, 0}, {4168, 2}, {4170, 1}, {4173, 2}, {4178, 2}, {4179, 0},
        {4180, 1}, {4181, 0}, {4183, 0}, {4184, 0}, {4185, 3}, {4186, 2}, {4187, 2}, {4188, 1}, {4189, 1},
        {4190, 1}, {4191, 1}, {4193, 1}, {4194, 4}, {4196, 1}, {4197, 1}, {4198, 1}, {4199, 1}, {4200, 2},
        {4201, 0}, {4202, 1}, {4203, 1}, {4204, 1}, {4205, 1}, {4206, 2}, {4208, 1}, {4209, 0}, {4210, 0},
        {4211, 2}, {4212, 3}, {4213, 2}, {4214, 1}, {4215, 1}, {4216, 1}, {4217, 1}, {4218, 4}, {4219, 2},
        {4220, 1}, {4221, 3}, {4222, 1}, {4223, 1}, {4224, 1}, {4225, 0}, {4226, 1}, {4227, 0}, {4228, 3},
        {4229, 1}, {4231, 1}, {4232, 0}, {4233, 2}, {4236, 0}, {4237, 0}, {4241, 1}, {4261, 1}, {4271, 0},
        {4272, 0}, {4273, 0}, {4274, 1}, {4275, 1}, {4276, 0}, {4300, 0}, {4301, 1}, {4302, 3}, {4303, 2},
        {4304, 3}, {4305, 1}, {4306, 1}, {4307, 2}, {4310, 2}, {4330, 0}, {4331, 0}, {4332, 1}, {4333, 1}, {4334, 1},
        {4335, 1}, {4336, 1}, {4337, 1}, {4338, 1}, {4339, 1}, {4340, 1}, {4341, 1}, {4342, 2}, {4343, 1},
        {4344, 1}, {4345, 2}, {4346, 1}, {4347, 2}, {4348, 2}, {4349, 2}, {4350, 2}, {4351, 3}, {4352, 1}, {4353, 3},
        {4354, 2}, {4355, 2}, {4356, 2},
        {4360, 1}, {4361, 1}, {4362, 2}, {4365, 1}, {4366, 3},
    };
    // No mark is part of another and none contains "%s", so counting one can't pick up another or
    // an unfilled place.
    const std::u16string marks[] = {u"<first>", u"<second>", u"<third>", u"<fourth>"};
    for (const Use& use : kUses) {
        const std::u16string text = LoadResourceText(use.id);
        // ADD_FAILURE lets the test go on; the continue keeps an empty text from adding follow-up
        // failures for the same number.
        if (text.empty()) {
            ADD_FAILURE() << "text " << use.id << " is missing from the resource library";
            continue;
        }
        EXPECT_EQ(countOf(text, u"%s"), size_t(use.args)) << use.id << ": " << U8(text);
        std::u16string formatted;
        switch (use.args) {
        case 0: formatted = FormatResourceText(use.id, {}); break;
        case 1: formatted = FormatResourceText(use.id, {marks[0]}); break;
        case 2: formatted = FormatResourceText(use.id, {marks[0], marks[1]}); break;
        case 3: formatted = FormatResourceText(use.id, {marks[0], marks[1], marks[2]}); break;
        // Stands for four arguments. A larger count in the table needs another mark and another
        // case, or the loop over `k` would read past the end of `marks`.
        default: formatted = FormatResourceText(use.id, {marks[0], marks[1], marks[2], marks[3]}); break;
        }
        EXPECT_EQ(formatted.find(u"%s"), std::u16string::npos) << use.id << ": " << U8(formatted);
        // Exactly one occurrence shows that an argument was neither dropped nor used twice. With 0
        // arguments the loop does nothing.
        for (int k = 0; k < use.args; ++k)
            EXPECT_EQ(countOf(formatted, marks[k]), 1u) << use.id << " argument " << k + 1 << ": " << U8(formatted);
    }
    // The product queries put the product's key where these two say "[product]".
    for (const uint32_t id : {2016u, 2017u})
        EXPECT_NE(LoadResourceText(id).find(u"[product]"), std::u16string::npos) << id;
}

}  // namespace
