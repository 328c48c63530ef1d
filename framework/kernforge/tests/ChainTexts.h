// Generated kernel texts whose size is one long chain, for the tests and the compile benchmark:
// helper functions f0 .. f(n-1) where each calls the one before it and evaluatePixel calls the
// last, and function libraries L0 .. L(n-1) where each imports the one before it and the kernel
// imports the last; also a written-out box filter and a nest of loops, whose size is one long
// block or one deep nest, and a long run of ifs one after the other.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace Qor::Kernforge::chaintext {

inline std::string chainKernelHead(const std::string& name) {
    return "<languageVersion : 1.0;>\nkernel " + name + "\n<namespace : \"test\"; vendor : \"test\"; version : 1;>\n{\n";
}

// f0(x) = x + 1, fi(x) = f(i-1)(x * 0.5) + 1; dst = src * f(n-1)(1).
inline std::string functionChainKernel(int n) {
    std::string text = chainKernelHead("FunctionChain") + "input image4 src;\noutput pixel4 dst;\n";
    text += "float f0(float x) { return x + 1.0; }\n";
    for (int i = 1; i < n; ++i)
        text += "float f" + std::to_string(i) + "(float x) { float h = x * 0.5; return f" + std::to_string(i - 1) +
                "(h) + 1.0; }\n";
    return text + "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * f" + std::to_string(n - 1) +
           "(1.0); }\n}\n";
}

// The value of f(n-1)(1) above, computed as the kernel does, in float.
inline float functionChainValue(int n) {
    std::vector<float> arguments(n);
    float x = 1.0f;
    for (int i = n - 1; i >= 0; --i) {
        arguments[i] = x;
        x = x * 0.5f;
    }
    float value = arguments[0] + 1.0f;
    for (int i = 1; i < n; ++i) value = value + 1.0f;
    return value;
}

// L0 { g0(x) = x + 1 }, Li { import L(i-1); gi(x) = L(i-1)::g(i-1)(x) + 1 }.
inline std::vector<std::string> libraryChain(int n) {
    std::vector<std::string> texts;
    texts.push_back("<languageVersion : 1.0;>\nlibrary L0 {\nfloat g0(float x) { return x + 1.0; }\n}\n");
    for (int i = 1; i < n; ++i) {
        const std::string prior = std::to_string(i - 1), self = std::to_string(i);
        texts.push_back("<languageVersion : 1.0;>\nlibrary L" + self + " {\nimport L" + prior + ";\nfloat g" + self +
                        "(float x) { return L" + prior + "::g" + prior + "(x) + 1.0; }\n}\n");
    }
    return texts;
}

// The same chain where each library imports the one before it and also the one before that
// (a lattice of diamonds): L1 imports L0; Li imports L(i-1) and L(i-2), and its g calls the one
// of L(i-1), so the kernel's value is the same as the chain's.
inline std::vector<std::string> libraryDiamonds(int n) {
    std::vector<std::string> texts = libraryChain(std::min(n, 2));
    for (int i = 2; i < n; ++i) {
        const std::string prior = std::to_string(i - 1), before = std::to_string(i - 2), self = std::to_string(i);
        texts.push_back("<languageVersion : 1.0;>\nlibrary L" + self + " {\nimport L" + prior + ";\nimport L" + before +
                        ";\nfloat g" + self + "(float x) { return L" + prior + "::g" + prior + "(x) + 1.0; }\n}\n");
    }
    return texts;
}

// dst = src * L(n-1)::g(n-1)(0), that is src * n.
inline std::string libraryChainKernel(int n) {
    const std::string last = std::to_string(n - 1);
    return chainKernelHead("LibraryChain") + "import L" + last + ";\ninput image4 src;\noutput pixel4 dst;\n" +
           "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * L" + last + "::g" + last + "(0.0); }\n}\n";
}

// The body of an n x n box filter written out, one statement a sample: "acc = acc +
// sampleNearest(src, outCoord() + float2(dx, dy));" for dy and dx from -n/2 to n/2 - 1, the sum
// divided by n * n.
inline std::string boxFilterBody(int n) {
    std::string body = "input image4 src;\noutput pixel4 dst;\nvoid evaluatePixel() {\n    float4 acc = float4(0.0);\n";
    for (int dy = -n / 2; dy < n - n / 2; ++dy)
        for (int dx = -n / 2; dx < n - n / 2; ++dx)
            body += "    acc = acc + sampleNearest(src, outCoord() + float2(" + std::to_string(dx) + ".0, " +
                    std::to_string(dy) + ".0));\n";
    return body + "    dst = acc / " + std::to_string(n * n) + ".0;\n}";
}

// The body of a nest of n while loops, each declaring the next loop's counter (the loop of
// counter ck runs while ck < p.x - k % 5) and adding 1 to v, one loop a line from the body's
// fifth line on; `result` is what dst is given after the nest, from v and p.
inline std::string nestedWhileLoopsBody(int n, const std::string& result) {
    std::string body = "output pixel4 dst;\nvoid evaluatePixel() {\n    float2 p = outCoord();\n    float v = 0.0;\n";
    for (int k = 0; k < n; ++k) {
        const std::string c = "c" + std::to_string(k);
        body += "    float " + c + " = 0.0; while (" + c + " < p.x - " + std::to_string(k % 5) + ".0) { " + c + " = " + c +
                " + 100.0; v = v + 1.0;\n";
    }
    return body + std::string(static_cast<std::size_t>(n), '}') + "\n    dst = " + result + ";\n}";
}

// The body of n ifs one after the other, each with an else, on one local that starts at a
// twentieth of the pixel's x: "if (v > 0.5) { v = v - 0.001; } else { v = v + 0.002; }", one
// a line from the body's fifth line on; dst = (v, x, y, 1).
inline std::string sequentialBranchesBody(int n) {
    std::string body = "output pixel4 dst;\nvoid evaluatePixel() {\n    float2 p = outCoord();\n    float v = p.x * 0.05;\n";
    for (int k = 0; k < n; ++k) body += "    if (v > 0.5) { v = v - 0.001; } else { v = v + 0.002; }\n";
    return body + "    dst = float4(v, p.x, p.y, 1.0);\n}";
}

// The v the kernel above ends with for a pixel at world x, computed as the kernel does, in float.
inline float sequentialBranchesValue(int n, float x) {
    float v = x * 0.05f;
    for (int k = 0; k < n; ++k) v = v > 0.5f ? v - 0.001f : v + 0.002f;
    return v;
}

}  // namespace Qor::Kernforge::chaintext
