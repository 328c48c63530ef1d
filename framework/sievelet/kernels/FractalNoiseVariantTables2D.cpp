// The variant tables of the 2-D fractal-noise set. The tables are local to their accessors, so
// they are filled on first use and a caller running during static initialisation never meets an
// empty one.
#include "framework/sievelet/kernels/FractalNoiseVariantTables.h"

#include "framework/sievelet/kernels/KernelTexts.h"

namespace Qor::Sievelet::FractalNoise2D {

namespace {

template <std::size_t N>
std::vector<std::string> copyTable(const char* const (&table)[N]) {
    return std::vector<std::string>(table, table + N);
}

}  // namespace

std::vector<std::string> staticOverflowTypeStringVector() {
    static const char* const table[] = {
        KernelTexts::OverflowTypes0,
        KernelTexts::OverflowTypes1,
        KernelTexts::OverflowTypes2,
        KernelTexts::OverflowTypes3};
    return copyTable(table);
}

std::vector<std::string> staticNoiseTypeStringVector() {
    static const char* const table[] = {
        KernelTexts::NoiseTypes2D0,
        KernelTexts::NoiseTypes2D1,
        KernelTexts::NoiseTypes2D2,
        KernelTexts::NoiseTypes2D3};
    return copyTable(table);
}

std::vector<std::string> staticFractalTypeStringVector() {
    static const char* const table[] = {
        KernelTexts::FractalTypes2D0,
        KernelTexts::FractalTypes2D1,
        KernelTexts::FractalTypes2D2,
        KernelTexts::FractalTypes2D3,
        KernelTexts::FractalTypes2D4,
        KernelTexts::FractalTypes2D5,
        KernelTexts::FractalTypes2D6,
        KernelTexts::FractalTypes2D7,
        KernelTexts::FractalTypes2D8,
        KernelTexts::FractalTypes2D9,
        KernelTexts::FractalTypes2D10,
        KernelTexts::FractalTypes2D11,
        KernelTexts::FractalTypes2D12,
        KernelTexts::FractalTypes2D13,
        KernelTexts::FractalTypes2D14,
        KernelTexts::FractalTypes2D15,
        KernelTexts::FractalTypes2D16};
    return copyTable(table);
}

}  // namespace Qor::Sievelet::FractalNoise2D
