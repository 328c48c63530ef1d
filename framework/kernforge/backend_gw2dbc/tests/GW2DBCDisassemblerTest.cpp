// The disassembler over hand-made records: the text of every record form, the operand and
// number texts, register names and texture names, nesting depths, the refusals (among them
// records cut short by the end of the program and texts without their NUL), and the listing
// printer's columns and wrapping.
#include "framework/kernforge/backend_gw2dbc/GW2DBCDisassembler.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/kernforge/backend_gw2dbc/GW2DBCPrettyPrinter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {
namespace {

using Bytes = std::vector<unsigned char>;
using Texts = std::vector<std::string>;

// Takes the left operand by value so it can be extended and returned while the caller's vector
// stays as it was, which lets constants such as kAdd be reused in many programs. A braced list
// cannot be an operand of +, so callers spell out Bytes{...} for at least the first piece.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Appends the terminating NUL that names and string values carry in a record: text("src") gives 73
// 72 63 00. Comment records (0xA4) store a length instead, so their rows list the characters
// directly and do not use this.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()) + Bytes{0}; }

// Keeps just the text of each command, in program order. Tests that check byte ranges or depths
// read the commands themselves.
Texts texts(const Bytes& program) {
    Texts out;
    for (const auto& c : GW2DBCDisassembler(program).disassembledProgram()) out.push_back(c.text);
    return out;
}

// Construction alone decodes the program, so no listing has to be requested to provoke a refusal.
// Only InternalException is turned into text; another exception type escapes and fails the test.
// The accepted marker equals none of the expected messages, so a program that wrongly decodes
// shows up as a plain mismatch.
std::string refusal(const Bytes& program) {
    try {
        GW2DBCDisassembler d(program);
    } catch (const Qor::InternalException& e) {
        return e.text();
    }
    return "(accepted)";
}

// The source register is in bytes 4 and 5, where the 0x80 bit of byte 5 selects an int register:
// 01 80 is i1, while 01 00 would be f1. Swizzle byte 00 starts with x.
const Bytes kIf = {0x34, 0x00, 0x00, 0x00, 0x01, 0x80, 0x00, 0x00};  // if i1.x
// Else and endif have no operands but still fill eight bytes, which the offset check in
// NestingDepths relies on.
const Bytes kElse = {0x35, 0, 0, 0, 0, 0, 0, 0};
const Bytes kEndif = {0x36, 0, 0, 0, 0, 0, 0, 0};
// Opcode, destination register in bytes 1 and 2, mask and count in byte 3, source register in
// bytes 4 and 5, swizzle in byte 6.
const Bytes kAdd = {0x01, 0x01, 0x00, 0x80, 0x02, 0x00, 0x00, 0x00};  // f1.x += f2.x

TEST(GW2DBCDisassembler, EmptyProgramAndVersion) {
    EXPECT_TRUE(GW2DBCDisassembler(Bytes{}).disassembledProgram().empty());
    // The version is a little-endian 32-bit number after the opcode: 01 00 00 00 reads as 1.
    // endByte is exclusive, so a record over bytes 0 to 4 ends at 5.
    const auto commands = GW2DBCDisassembler(Bytes{0xA5, 0x01, 0x00, 0x00, 0x00}).disassembledProgram();
    // ASSERT rather than EXPECT, because the lines below index commands[0].
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].startByte, 0);
    EXPECT_EQ(commands[0].endByte, 5);
    EXPECT_EQ(commands[0].text, "version 1");
    EXPECT_EQ(commands[0].nestingDepth, 0);
    EXPECT_EQ(texts({0xA5, 0xFF, 0xFF, 0xFF, 0xFF}), Texts{"version -1"});  // signed
}

// In the vector rows the high four bits of byte 3 are the destination mask (80 x, 40 y, 20 z, 10
// w) and the low two are the source component count less one. The swizzle byte holds two bits per
// component, first component highest. For B3 with swizzle E4, the mask 1011 gives xzw, the count
// is 3 + 1 = 4, and 11 10 01 00 reads as wzyx.
TEST(GW2DBCDisassembler, OneRecordEach) {
    struct Row {
        Bytes record;
        // The wording depends on the component count as well as the opcode. Opcode 2A with one
        // component prints a ?: form, and with three it prints lessThan(). Dot, length and
        // distance read several components but write one, the first in the mask: 72 masks yzw, so
        // dot writes f1.y.
        std::string text;
    };
    // In the matrix rows, bits 2 and 3 of byte 3 hold the size: 04 is 2x2, 08 is 3x3 and 0C is
    // 4x4. E8 combines mask xyz with a 3x3 source, which gives the vector times matrix forms.
    // Parameter records (A1) instead keep the mask in the low four bits of their last fixed byte,
    // with 8 for x, so 0E is xyz; for a matrix type that byte holds the size, 03 for 3x3.
    const std::vector<Row> rows = {
        // Constants: floats big-endian, int registers as unsigned 16-bit values.
        {{0x32, 0x02, 0x00, 0xC0, 0x3F, 0x80, 0x00, 0x00}, "f2.xy = 1.00000"},
        {{0x32, 0x02, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00}, "f2.xy = 0.0"},
        {{0x32, 0x02, 0x00, 0xC0, 0x80, 0x00, 0x00, 0x00}, "f2.xy = 0.0"},
        {{0x32, 0x02, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00}, "f2.x = 0.500000"},
        {{0x32, 0x02, 0x00, 0x80, 0x42, 0xC8, 0x00, 0x00}, "f2.x = 100.000"},
        {{0x32, 0x03, 0x80, 0x80, 0xFF, 0xFF, 0x00, 0x00}, "i3.x = 65535"},
        // Operands: masks in x, y, z, w order, swizzles as written, a bare "." for mask 0.
        {{0x1D, 0x01, 0x00, 0xB3, 0x02, 0x00, 0xE4, 0x00}, "f1.xzw = f2.wzyx"},
        {{0x1D, 0x01, 0x00, 0xF3, 0x02, 0x00, 0x1B, 0x00}, "f1.xyzw = f2.xyzw"},
        {{0x1D, 0x01, 0x00, 0x03, 0x02, 0x00, 0xAA, 0x00}, "f1. = f2.zzzz"},
        {{0x1D, 0x01, 0x80, 0x10, 0x02, 0x80, 0xC0, 0x00}, "i1.w = i2.w"},
        // Vector templates.
        {{0x01, 0x01, 0x00, 0x80, 0x02, 0x00, 0x00, 0x00}, "f1.x += f2.x"},
        {{0x02, 0x01, 0x00, 0x80, 0x02, 0x00, 0x00, 0x00}, "f1.x -= f2.x"},
        {{0x03, 0x01, 0x00, 0x80, 0x02, 0x00, 0x00, 0x00}, "f1.x *= f2.x"},
        {{0x04, 0x01, 0x00, 0x80, 0x02, 0x00, 0x00, 0x00}, "f1.x = 1.0 / f2.x"},
        {{0x05, 0x01, 0x80, 0x80, 0x02, 0x80, 0x00, 0x00}, "i1.x /= i2.x"},
        {{0x07, 0x01, 0x00, 0x80, 0x02, 0x00, 0x00, 0x00}, "f1.x = pow( f1.x, f2.x )"},
        {{0x27, 0x01, 0x00, 0xE2, 0x02, 0x00, 0x18, 0x00}, "f1.xyz = cross( f1.xyz, f2.xyz )"},
        {{0x0C, 0x01, 0x00, 0x80, 0x02, 0x00, 0x00, 0x00}, "f1.x = sin( f2.x )"},
        {{0x17, 0x01, 0x00, 0x80, 0x02, 0x00, 0x00, 0x00}, "f1.x = 1.0 / sqrt( f2.x )"},
        {{0x24, 0x01, 0x00, 0x82, 0x02, 0x00, 0x18, 0x00}, "f1.x = length( f2.xyz )"},
        {{0x3D, 0x01, 0x80, 0x81, 0x02, 0x80, 0x10, 0x00}, "i1.x = any( i2.xy )"},
        {{0x1E, 0x01, 0x80, 0x80, 0x02, 0x00, 0x00, 0x00}, "i1.x = int( f2.x )"},
        {{0x1F, 0x01, 0x00, 0x80, 0x02, 0x80, 0x00, 0x00}, "f1.x = float( i2.x )"},
        {{0x39, 0x01, 0x80, 0x80, 0x02, 0x80, 0x00, 0x00}, "i1.x = bool( i2.x )"},
        {{0x26, 0x01, 0x00, 0x72, 0x02, 0x00, 0x18, 0x00}, "f1.y = dot( f1.yzw, f2.xyz )"},
        {{0x25, 0x01, 0x00, 0xE2, 0x02, 0x00, 0x18, 0x00}, "f1.x = distance( f1.xyz, f2.xyz )"},
        {{0x2C, 0x01, 0x80, 0x80, 0x02, 0x80, 0x00, 0x00}, "i1.x = ! i2.x"},
        {{0x2D, 0x01, 0x80, 0x80, 0x02, 0x80, 0x00, 0x00}, "i1.x &&= i2.x"},
        {{0x2E, 0x01, 0x80, 0x80, 0x02, 0x80, 0x00, 0x00}, "i1.x ||= i2.x"},
        {{0x2F, 0x01, 0x80, 0x80, 0x02, 0x80, 0x00, 0x00}, "i1.x ^^= i2.x"},
        // Comparisons write int register 0.
        {{0x2A, 0x01, 0x00, 0x80, 0x02, 0x00, 0x00, 0x00}, "i0.x = ( f1.x < f2.x ) ? 1 : 0"},
        {{0x2A, 0x01, 0x00, 0xE2, 0x02, 0x00, 0x18, 0x00}, "i0.xyz = lessThan( f1.xyz, f2.xyz )"},
        {{0x2B, 0x01, 0x00, 0xC1, 0x02, 0x00, 0x10, 0x00}, "i0.xy = lessThanEqual( f1.xy, f2.xy )"},
        {{0x28, 0x01, 0x00, 0xF3, 0x02, 0x00, 0x1B, 0x00}, "i0.x = ( f1.xyzw == f2.xyzw ) ? 1 : 0"},
        {{0x29, 0x01, 0x00, 0x80, 0x02, 0x00, 0x00, 0x00}, "i0.x = ( f1.x != f2.x ) ? 1 : 0"},
        {{0x3B, 0x01, 0x00, 0xC1, 0x02, 0x00, 0x10, 0x00}, "i0.xy = equal( f1.xy, f2.xy )"},
        {{0x3C, 0x01, 0x00, 0xC1, 0x02, 0x00, 0x10, 0x00}, "i0.xy = notEqual( f1.xy, f2.xy )"},
        // Matrix forms: the size code in byte 3, no components.
        {{0x03, 0x01, 0x00, 0x08, 0x04, 0x00, 0x00, 0x00}, "f1[3x3] componentwise *= f4[3x3]"},
        {{0x20, 0x01, 0x00, 0x0C, 0x05, 0x00, 0x00, 0x00}, "f1[4x4] *= f5[4x4]"},
        {{0x1D, 0x01, 0x00, 0x04, 0x02, 0x00, 0x00, 0x00}, "f1[2x2] = f2[2x2]"},
        {{0x01, 0x01, 0x00, 0x08, 0x04, 0x00, 0x00, 0x00}, "f1[3x3] += f4[3x3]"},
        {{0x07, 0x01, 0x00, 0x08, 0x04, 0x00, 0x00, 0x00}, "pow f1[3x3] f4[3x3]"},
        {{0x21, 0x01, 0x00, 0xE8, 0x04, 0x00, 0x00, 0x00}, "f1.xyz *= f4[3x3]"},
        {{0x22, 0x01, 0x00, 0xE8, 0x04, 0x00, 0x00, 0x00}, "f1.xyz = f4[3x3] * f1.xyz"},
        {{0x01, 0x01, 0x00, 0xE8, 0x04, 0x00, 0x00, 0x00}, "add f1.xyz f4[3x3]"},
        {{0x21, 0x01, 0x00, 0xE2, 0x04, 0x00, 0x18, 0x00}, "vector matrix multiply f1.xyz f4.xyz"},
        // Sampling without a texture record names no texture.
        {{0x30, 0x05, 0x00, 0xF1, 0x00, 0x00, 0x10, 0x07}, "f5.xyzw = sampleNearest( , f0.xy )"},
        // Selection: 16 bytes; a matrix destination makes both alternatives matrices.
        {{0x33, 0x01, 0x00, 0xC0, 0x00, 0x80, 0x00, 0x00, 0x02, 0x00, 0x10, 0x40, 0x03, 0x00, 0x10, 0x40},
         "f1.xy = i0.x ? f2.xy : f3.xy"},
        {{0x33, 0x04, 0x00, 0x08, 0x01, 0x80, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00},
         "f4[3x3] = i1.x ? f7[3x3] : f10[3x3]"},
        // Comments: bytes outside 20 to 7F as two hexadecimal digits.
        {Bytes{0xA4, 0x03, 0x00, 'a', 0x0A, 'b'}, "Comment length = 3  a0ab"},
        {Bytes{0xA4, 0x00, 0x00}, "Comment length = 0  "},
        // Declarations.
        {Bytes{0xA3, 0x01, 0x04} + text("src"), "src image4 1"},
        {Bytes{0xA1, 0x02, 0x10, 0x01, 0x80, 0x0E} + text("flags"), "flags bool4 out i1.xyz"},
        {Bytes{0xA1, 0x01, 0x06, 0x04, 0x00, 0x03} + text("m"), "m float3x3 in f4[3x3]"},
        // Metadata of every value kind, each value followed by a blank.
        {Bytes{0xA0, 0x02} + text("radius") + Bytes{0x3F, 0x80, 0, 0, 0x40, 0, 0, 0}, "float2 radius : 1.00000 2.00000 "},
        {Bytes{0xA2, 0x09} + text("size") + Bytes{0xFF, 0xFF, 0x02, 0x00}, "int2 size : 65535 2 "},
        {Bytes{0xA2, 0x0D} + text("on") + Bytes{0x01, 0x00}, "bool on : 1 "},
        {Bytes{0xA0, 0x0C} + text("vendor") + text("me"), "string vendor : me "},
        {Bytes{0xA0, 0x05} + text("t") + Bytes(16, 0), "float2x2 t : 0.0 0.0 0.0 0.0 "},
    };
    for (const Row& row : rows) {
        // Every row runs through the same assertions, so the trace adds the expected text to a
        // failure message to tell which record failed.
        SCOPED_TRACE(row.text);
        const auto commands = GW2DBCDisassembler(row.record).disassembledProgram();
        // A failure here leaves the whole test, so the rows after it are not checked in that run.
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].text, row.text);
        EXPECT_EQ(commands[0].startByte, 0);
        // The end must equal the record's size, which proves that the full record was consumed,
        // including the 16 bytes of a selection and the variable tail of names and values.
        EXPECT_EQ(commands[0].endByte, int(row.record.size()));
    }
}

// A name is printed after an operand when its register and its set of components match an earlier
// declaration. The order of components does not matter: uv covers f1.xy, so f1.yx is named, but
// f1.x alone is not. Matrix and vector uses of one register are distinct, so f4[3x3] shows m and
// f4.xyz shows nothing.
TEST(GW2DBCDisassembler, NamesOfRegistersAndTextures) {
    // Record order is part of the test, since a declaration affects only what follows it. The
    // second declaration of f1.xy is itself listed with the old name, {uv}, and then replaces it,
    // so the final sample reads f1.xy{again}. That sample finds src because its last byte, 00,
    // matches the index in the texture record.
    const Bytes program = Bytes{0xA1, 0x01, 0x04, 0x03, 0x00, 0x0F} + text("dst") +      // f3 whole
                          Bytes{0x01, 0x03, 0x00, 0xF3, 0x04, 0x00, 0x1B, 0x00} +        // add into f3
                          Bytes{0xA1, 0x01, 0x02, 0x01, 0x00, 0x0C} + text("uv") +       // f1.xy
                          Bytes{0x1D, 0x02, 0x00, 0xC1, 0x01, 0x00, 0x40, 0x00} +        // read as yx
                          Bytes{0x1D, 0x02, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00} +        // read as x alone
                          Bytes{0xA1, 0x01, 0x01, 0x01, 0x00, 0x0C} + text("again") +    // same key again
                          Bytes{0xA1, 0x01, 0x06, 0x04, 0x00, 0x03} + text("m") +        // matrix key
                          Bytes{0x1D, 0x08, 0x00, 0x08, 0x04, 0x00, 0x00, 0x00} +        // matrix copy
                          Bytes{0x1D, 0x08, 0x00, 0xE2, 0x04, 0x00, 0x18, 0x00} +        // f4.xyz: vector key
                          Bytes{0xA3, 0x00, 0x04} + text("src") +                        //
                          Bytes{0x31, 0x05, 0x00, 0xF1, 0x01, 0x00, 0x10, 0x00};         // sampleLinear src
    EXPECT_EQ(texts(program), (Texts{"dst float4 in f3.xyzw", "f3.xyzw{dst} += f4.xyzw", "uv float2 in f1.xy",
                                     "f2.xy = f1.yx{uv}", "f2.x = f1.x", "again float in f1.xy{uv}",
                                     "m float3x3 in f4[3x3]", "f8[3x3] = f4[3x3]{m}", "f8.xyz = f4.xyz",
                                     "src image4 0", "f5.xyzw = sampleLinear( src, f1.xy{again} )"}));
}

// Else and endif are listed at the depth of their if, and the records between them one deeper. For
// the inner pair at the end, if and endif are both at 1 and the outer endif returns to 0.
TEST(GW2DBCDisassembler, NestingDepths) {
    const auto commands = GW2DBCDisassembler(kIf + kAdd + kElse + kAdd + kEndif + kIf + kIf + kEndif + kEndif)
                              .disassembledProgram();
    std::vector<int> depths;
    for (const auto& c : commands) depths.push_back(c.nestingDepth);
    EXPECT_EQ(depths, (std::vector<int>{0, 1, 0, 1, 0, 0, 1, 1, 0}));
    EXPECT_EQ(commands[0].text, "if i1.x");
    EXPECT_EQ(commands[2].text, "else");
    EXPECT_EQ(commands[4].text, "endif");
    // The commands cover the program once, in order.
    int at = 0;
    for (const auto& c : commands) {
        // Each command must start where the previous one ended, so neither a gap nor an overlap
        // can pass.
        EXPECT_EQ(c.startByte, at);
        at = c.endByte;
    }
    // The loop alone would accept a listing that stopped early; nine records of eight bytes must
    // end at 72.
    EXPECT_EQ(at, 9 * 8);
}

// The expected strings are compared with the whole exception text, so rewording a message breaks
// these rows. Fixed fields are read before the name: A1 01 04 ends inside them and is cut short,
// while the same record with all six fixed bytes and no name lacks its NUL. Values after a name
// count as cut again: a float2 needs eight bytes and its row supplies five.
TEST(GW2DBCDisassembler, Refusals) {
    const std::string cut = "record cut short by the end of the program";
    const std::string noNul = "text without its terminating NUL";
    const std::vector<std::pair<Bytes, std::string>> rows = {
        {{0x32, 0x02, 0x00}, cut},
        {{0x01, 0x01, 0x00, 0x80, 0x02, 0x00, 0x00}, cut},
        {Bytes{0x33, 0x01, 0x00, 0xC0, 0x00, 0x80, 0x00, 0x00, 0x02, 0x00}, cut},
        {{0xA5, 0x01, 0x00}, cut},
        {{0xA4, 0x05, 0x00, 'a', 'b'}, cut},
        {{0xA4, 0x05}, cut},
        {{0xA1, 0x01, 0x04}, cut},
        {{0xA1, 0x01, 0x04, 0x03, 0x00, 0x0F, 'd', 's', 't'}, noNul},
        {{0xA1, 0x01, 0x04, 0x03, 0x00, 0x0F}, noNul},
        {{0xA3, 0x00, 0x04, 's'}, noNul},
        {{0xA0, 0x0C, 'v', 0x00, 'm', 'e'}, noNul},
        {Bytes{0xA0, 0x02} + text("r") + Bytes{0x3F, 0x80, 0x00, 0x00, 0x40}, cut},
        {Bytes{0xA2, 0x08} + text("n") + Bytes{0x01}, cut},
        {kAdd + Bytes{0x01}, cut},
        // Codes and fields the format does not allow.
        {Bytes{0xA0, 0x11} + text("x"), "false"},
        {Bytes{0xA0, 0x00} + text("x"), "false"},
        {Bytes{0xA1, 0x03, 0x01, 0x01, 0x00, 0x08} + text("x"), "false"},
        {Bytes{0xA1, 0x01, 0x11, 0x01, 0x00, 0x08} + text("x"), "false"},
        {Bytes{0xA1, 0x01, 0x01, 0x01, 0x00, 0x10} + text("x"), "false"},
        {Bytes{0xA1, 0x01, 0x06, 0x01, 0x00, 0x02} + text("x"), "false"},  // a 3x3 needs size 3
        {{0x00, 0x01, 0x00, 0x80, 0x02, 0x00, 0x00, 0x00}, "false"},      // no such opcode
        {{0x3F, 0x01, 0x00, 0x80, 0x02, 0x00, 0x00, 0x00}, "false"},
        {{0xFF, 0x01, 0x00, 0x80, 0x02, 0x00, 0x00, 0x00}, "false"},
        {{0x3B, 0x01, 0x00, 0x80, 0x02, 0x00, 0x00, 0x00}, "false"},      // equal of one component
        {{0x3C, 0x01, 0x00, 0x08, 0x02, 0x00, 0x00, 0x00}, "false"},      // matrix form, no mnemonic
    };
    for (const auto& [program, expected] : rows) {
        std::string hex;
        // The failure message lists the program's bytes as decimal numbers, so 0x32 appears as 50.
        for (unsigned char b : program) hex += std::to_string(b) + " ";
        EXPECT_EQ(refusal(program), expected) << hex;
    }
    // A refusal after good records leaves no partial listing: the constructor throws.
    EXPECT_EQ(refusal(Bytes{0xA5, 0x01, 0x00, 0x00, 0x00} + kAdd + Bytes{0x32}), cut);
}

// Six significant digits with trailing zeros kept, as printf's %#g gives: 0.5 has six digits after
// the point, 100 has three, and 1e10 switches to an exponent. Zero is a separate case, printed as
// 0.0 with its sign dropped; %#g would give 0.00000.
TEST(GW2DBCDisassembler, FloatText) {
    EXPECT_EQ(gw2dbcFloatText(1.0f), "1.00000");
    EXPECT_EQ(gw2dbcFloatText(-0.0f), "0.0");
    EXPECT_EQ(gw2dbcFloatText(0.5f), "0.500000");
    EXPECT_EQ(gw2dbcFloatText(100.0f), "100.000");
    EXPECT_EQ(gw2dbcFloatText(-2.5f), "-2.50000");
    EXPECT_EQ(gw2dbcFloatText(1.0e10f), "1.00000e+10");
}

// Runs the whole path from program bytes to printed listing, so the tests below cover decoding and
// layout together.
std::string listing(const Bytes& program) {
    std::ostringstream os;
    os << GW2DBCPrettyPrinter(GW2DBCPerPixelCompiledFunctions(program));
    return os.str();
}

// The byte column is 17 characters wide, two groups of eight digits and a blank, followed by two
// blanks. A shorter record is padded to that width, as the five-byte version record shows. Byte
// lines that have no text beside them still end in the two blanks.
TEST(GW2DBCPrettyPrinter, ColumnsIndentationAndWrapping) {
    // "Comment length = 69  " and seven words of nine letters: the text is wrapped at the last
    // blank before 58 characters (one level deep) and indented by two blanks; the bytes run on
    // eight a line below it.
    std::string words;
    // Seven words of nine letters and six blanks make the 69 characters that the comment record's
    // length byte states; changing the words means changing that byte. The heading takes 21
    // characters, and three words bring the line to 50. A fourth would make 60, over the limit of
    // 58, so the break falls after the c word.
    for (int i = 0; i < 7; ++i) words += (i ? " " : "") + std::string(9, char('a' + i));
    // Three bytes of header and 69 of text make 72, hence nine byte lines against two lines of
    // text.
    const Bytes comment = Bytes{0xA4, 69, 0x00} + Bytes(words.begin(), words.end());
    const std::string expected =
        "a5010000 00        version 1\n"
        "34000000 01800000  if i1.x\n"
        "a4450061 61616161    Comment length = 69  aaaaaaaaa bbbbbbbbb ccccccccc\n"
        "61616161 20626262    ddddddddd eeeeeeeee fffffffff ggggggggg\n"
        "62626262 62622063  \n"
        "63636363 63636363  \n"
        "20646464 64646464  \n"
        "64642065 65656565  \n"
        "65656565 20666666  \n"
        "66666666 66662067  \n"
        "67676767 67676767  \n"
        "01010080 02000000    f1.x += f2.x\n"
        "36000000 00000000  endif\n";
    EXPECT_EQ(listing(Bytes{0xA5, 0x01, 0x00, 0x00, 0x00} + kIf + comment + kAdd + kEndif), expected);
    // An empty program prints nothing at all, not even a newline.
    EXPECT_EQ(listing(Bytes{}), "");
}

// The text column is 60 characters including indentation, so 56 blanks leave 4 and endif splits
// into "endi" and "f".
TEST(GW2DBCPrettyPrinter, TextWithoutBlanksBreaksAtTheWidth) {
    // 29 nested ifs: the endif is saved at depth 28, 56 blanks in, with room for 4 characters.
    Bytes program;
    for (int i = 0; i < 29; ++i) program = program + kIf;
    const std::string text = listing(program + kEndif);
    // The record's eight bytes fit on the first line, so the continuation has 17 blanks in place
    // of the byte column, then the usual two blanks and the same indentation.
    const std::string tail = "36000000 00000000  " + std::string(56, ' ') + "endi\n" + std::string(17, ' ') + "  " +
                             std::string(56, ' ') + "f\n";
    // Without this guard a shorter listing would make the unsigned subtraction below wrap around,
    // and substr would throw instead of reporting a failed comparison.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // However deep, a line keeps at least one character.
    Bytes deep;
    // Forty ifs put the endif at depth 39, and its 78 blanks exceed the 60-character column. The
    // minimum of one character keeps the wrapping moving forward, so the first line holds just
    // "e". No if line contains that letter, so the search can match only the endif.
    for (int i = 0; i < 40; ++i) deep = deep + kIf;
    const std::string deepText = listing(deep + kEndif);
    EXPECT_NE(deepText.find(std::string(78, ' ') + "e\n"), std::string::npos);
}

// An endif with no open if is accepted, not refused. The add after it must also be at the margin,
// which shows that the stray endif does not shift the indentation of later records.
TEST(GW2DBCPrettyPrinter, UnbalancedEndifIsListedAtTheMargin) {
    EXPECT_EQ(listing(kEndif + kAdd), "36000000 00000000  endif\n01010080 02000000  f1.x += f2.x\n");
}

}  // namespace
}  // namespace Qor::Kernforge
