// The variant tables of the evolving (3-D) fractal-noise set. The tables are local to their
// accessors, so they are filled on first use and a caller running during static initialisation
// never meets an empty one.
#include "framework/sievelet/kernels/FractalNoiseVariantTables.h"

#include "framework/sievelet/kernels/KernelTexts.h"

namespace Qor::Sievelet::PerlinNoise3D {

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
        KernelTexts::NoiseTypes3D0,
        KernelTexts::NoiseTypes3D1,
        KernelTexts::NoiseTypes3D2,
        KernelTexts::NoiseTypes3D3};
    return copyTable(table);
}

std::vector<std::string> staticFractalTypeStringVector() {
    static const char* const table[] = {
        KernelTexts::FractalTypes3D0,
        KernelTexts::FractalTypes3D1,
        KernelTexts::FractalTypes3D2,
        KernelTexts::FractalTypes3D3,
        KernelTexts::FractalTypes3D4,
        KernelTexts::FractalTypes3D5,
        KernelTexts::FractalTypes3D6,
        KernelTexts::FractalTypes3D7,
        KernelTexts::FractalTypes3D8,
        KernelTexts::FractalTypes3D9,
        KernelTexts::FractalTypes3D10,
        KernelTexts::FractalTypes3D11,
        KernelTexts::FractalTypes3D12,
        KernelTexts::FractalTypes3D13,
        KernelTexts::FractalTypes3D14,
        KernelTexts::FractalTypes3D15,
        KernelTexts::FractalTypes3D16};
    return copyTable(table);
}

}  // namespace Qor::Sievelet::PerlinNoise3D
