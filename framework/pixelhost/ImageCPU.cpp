/*
 * Holds pixels in main memory, owned or borrowed, and answers questions about their formats.
 * init_stride checks the sizes and derives the capacity and byte size that allocation, copying,
 * clearing and row addressing rely on, so the constructors taking a format run it first.
 * freeMemory releases owned blocks only. Names and sizes come from tables indexed by the enum's
 * numeric value, so enum and tables have to change together.
 */
#include "framework/pixelhost/ImageCPU.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <ostream>

#include <sys/mman.h>

#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Logging.h"
#include "outside/qor_core/Memory.h"

namespace Qor {
namespace {

// Large pixel blocks come straight from the kernel as fresh pages, and a render allocates its
// images anew each time: touching a 256 MiB image page by page costs far more than computing it.
// Asking for huge pages over the block's 2 MiB-aligned interior cuts those first-touch faults
// by 512; the contents and the allocator stay the same.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

void adviseHugePages(void* block, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
    // From 4 MiB up, a block holds at least one whole aligned 2 MiB page wherever it starts;
    // smaller ones might hold none.
    if (block == nullptr || bytes < 2 * kHugePage) return;
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    // Rounds inward, so no memory outside the block is advised. A block from 3 MiB to 11 MiB is
    // advised from 4 MiB to 10 MiB, which is three huge pages.
    const std::uintptr_t first = (start + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
    const std::uintptr_t last = (start + bytes) & ~std::uintptr_t(kHugePage - 1);
    // Only advice: a kernel without huge pages refuses it and nothing changes.
    if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

// A pixel block of `bytes`, aligned to `alignment`.
uint8_t* newPixelBlock(std::size_t bytes, std::size_t alignment) {
    auto* block = static_cast<uint8_t*>(Qor_private::newAlignedMemory(kMemoryTypePixel, bytes, alignment));
    adviseHugePages(block, bytes);
    return block;
}

constexpr const char* kFormatNames[] = {
    "UNKNOWN", "PIXEL_FORMAT_BGR8", "PIXEL_FORMAT_BGRA8", "PIXEL_FORMAT_RGB8", "PIXEL_FORMAT_RGBA8",
    "PIXEL_FORMAT_RGB16", "PIXEL_FORMAT_RGBA16", "PIXEL_FORMAT_RGB32F", "PIXEL_FORMAT_RGBA32F",
    "PIXEL_FORMAT_LUMINANCE8", "PIXEL_FORMAT_LUMINANCE16", "PIXEL_FORMAT_LUMINANCE32F",
    "PIXEL_FORMAT_LUMINANCE_ALPHA8", "PIXEL_FORMAT_LUMINANCE_ALPHA16",
    "PIXEL_FORMAT_LUMINANCE_ALPHA32F", "PIXEL_FORMAT_RGB16F", "PIXEL_FORMAT_RGBA16F",
    "PIXEL_FORMAT_LUMINANCE16F", "PIXEL_FORMAT_LUMINANCE_ALPHA16F", "PIXEL_FORMAT_UNDEFINED"};

// Channels, bits per channel and bytes per pixel of formats 1 to 16 (0: none).
struct FormatFacts {
    uint8_t channels, bits, bytes;
};
// Entries 15 to 18 hold zeros that do not reach callers, because nChannels stops at 14 and
// pixelSizeBytes at 16.
constexpr FormatFacts kFacts[] = {
    {0, 0, 0},  {3, 8, 3},  {4, 8, 4},   {3, 8, 3},  {4, 8, 4},  {3, 16, 6}, {4, 16, 8},
    {3, 32, 12}, {4, 32, 16}, {1, 8, 1}, {1, 16, 2}, {1, 32, 4}, {2, 8, 2},  {2, 16, 4},
    {2, 32, 8},  {0, 16, 6}, {0, 16, 8}, {0, 16, 0}, {0, 16, 0}};

}  // namespace

uint64_t nChannels(ImageCPU::tePixelFormat format) {
    if (format < 1 || format > 14) QOR_THROW("Pixel format not supported by Qor in CPU mode");
    return kFacts[format].channels;
}

uint64_t channelSizeBits(ImageCPU::tePixelFormat format) {
    if (format < 1 || format > 18) QOR_THROW("Not implemented: ePixelFormat in channelSizeBits().");
    return kFacts[format].bits;
}

uint64_t pixelSizeBytes(ImageCPU::tePixelFormat format) {
    if (format == ImageCPU::PIXEL_FORMAT_UNDEFINED) QOR_THROW("!\"PIXEL_FORMAT_UNDEFINED\"");
    if (format < 1 || format > 16) QOR_THROW("Not implemented: ePixelFormat in pixelSizeBytes().");
    return kFacts[format].bytes;
}

bool isInt(ImageCPU::tePixelFormat format) {
    return (format >= 1 && format <= 6) || format == 9 || format == 10 || format == 12 || format == 13;
}

// The exact complement of isInt: 0, PIXEL_FORMAT_UNDEFINED and larger values count as float too.
bool isFloat(ImageCPU::tePixelFormat format) {
    return format == 7 || format == 8 || format == 11 || format < 1 || format > 13;
}

std::ostream& operator<<(std::ostream& os, ImageCPU::tePixelFormat format) {
    return os << (format >= 1 && format <= 19 ? kFormatNames[format] : kFormatNames[0]);
}

ImageCPU::ImageCPU() { targetPlatform_ = TARGET_PLATFORM_CPU; }

ImageCPU::ImageCPU(tePixelFormat format, const PositionExtentInPixelSpace& positionExtent,
                   const PixelExtentInWorldSpace& pixelExtent, ExtentInPixelSpace capacity)
    : ImageBase(positionExtent, pixelExtent), pixelFormat_(format) {
    targetPlatform_ = TARGET_PLATFORM_CPU;
    // Sets byteSize_ for the allocation below, and reads pixelFormat_, which the initializer list
    // has already stored.
    init_stride(capacity);
    pixels_ = newPixelBlock(byteSize_, 64);
    ownsMemory_ = true;
}

// ownsMemory_ stays false, so the destructor leaves the block alone; the caller has to keep it
// alive while the image uses it.
ImageCPU::ImageCPU(tePixelFormat format, void* pixels, const PositionExtentInPixelSpace& positionExtent,
                   const PixelExtentInWorldSpace& pixelExtent, ExtentInPixelSpace capacity)
    : ImageBase(positionExtent, pixelExtent), pixels_(static_cast<uint8_t*>(pixels)),
      pixelFormat_(format) {
    targetPlatform_ = TARGET_PLATFORM_CPU;
    init_stride(capacity);
}

// A copy owns its block even when the source borrows. The block is aligned to 16 bytes, not 64, so
// isInSIMDOptimizedFormat can be false for a copy although it is true for the source.
ImageCPU::ImageCPU(const ImageCPU& other)
    : ImageBase(other.positionExtent(), other.pixelExtent()), capacity_(other.capacity_),
      byteSize_(other.byteSize_), pixelFormat_(other.pixelFormat_) {
    targetPlatform_ = other.targetPlatform_;
    pixels_ = newPixelBlock(byteSize_, 16);
    ownsMemory_ = true;
    if (byteSize_ != 0 && other.pixels_ != nullptr) std::memcpy(pixels_, other.pixels_, byteSize_);
}

ImageCPU& ImageCPU::operator=(const ImageCPU& other) {
    // Besides saving work, this keeps a borrowed image borrowed; the steps below would turn it
    // into an owner.
    if (this == &other) return *this;
    // Allocate first, so a failed allocation leaves this image as it was.
    auto* copy = newPixelBlock(other.byteSize_, 16);
    if (other.byteSize_ != 0 && other.pixels_ != nullptr) std::memcpy(copy, other.pixels_, other.byteSize_);
    // Freed after the bytes are copied, since other may borrow this very block.
    freeMemory();
    ImageBase::operator=(other);
    pixels_ = copy;
    ownsMemory_ = true;
    capacity_ = other.capacity_;
    byteSize_ = other.byteSize_;
    pixelFormat_ = other.pixelFormat_;
    return *this;
}

ImageCPU::~ImageCPU() { freeMemory(); }

// Resetting both fields lets a second call do nothing. Capacity and byte size are left for the
// caller to replace, as operator= does.
void ImageCPU::freeMemory() noexcept {
    if (ownsMemory_) Qor_private::deleteAlignedMemory(kMemoryTypePixel, pixels_);
    pixels_ = nullptr;
    ownsMemory_ = false;
}

// An extent of 100 x 50 with a capacity of 128 x 64 in RGBA8 takes 128 * 64 * 4 = 32768 bytes.
// Capacity and byte size are written after the checks have passed.
void ImageCPU::init_stride(ExtentInPixelSpace capacity) {
    const ExtentInPixelSpace& e = extent();
    QOR_CHECK(e.isDefined(), "image extent must be defined");
    if (!capacity.isDefined() || capacity.width == 0) capacity = e;
    // The memory must hold every pixel of the image.
    QOR_CHECK(capacity.width >= e.width && capacity.height >= e.height,
              "capacityExtent() must not be smaller than extent()");
    const uint64_t bytes = pixelSizeBytes(pixelFormat_);
    // 31-bit sizes times at most 16 bytes stay far below 2^64.
    byteSize_ = uint64_t(uint32_t(capacity.width)) * uint64_t(uint32_t(capacity.height)) * bytes;
    capacity_ = capacity;
}

// Rows are as long as the capacity, not the extent: 128 pixels of RGBA8 make 512 bytes even when
// the image is 100 wide.
uint64_t ImageCPU::rowStride() const {
    return uint64_t(uint32_t(std::max(capacity_.width, 0))) * pixelSizeBytes(pixelFormat_);
}

// Clears the slack beyond the extent too, in borrowed memory as in owned.
void ImageCPU::initializeToTransparentBlack() {
    if (pixels_ != nullptr && byteSize_ != 0) std::memset(pixels_, 0, byteSize_);
}

bool ImageCPU::isInSIMDOptimizedFormat() const {
    const tePixelFormat f = pixelFormat_;
    // Drops formats 1 to 13 except the three float ones. Of the rest, the channel size test passes
    // PIXEL_FORMAT_LUMINANCE_ALPHA32F, rejects the 16-bit formats 15 to 18 and throws for
    // PIXEL_FORMAT_UNDEFINED.
    if (f >= 1 && f <= 13 && f != PIXEL_FORMAT_RGB32F && f != PIXEL_FORMAT_RGBA32F &&
        f != PIXEL_FORMAT_LUMINANCE32F)
        return false;
    if (channelSizeBits(f) != 32) return false;
    // With block and stride both multiples of 64, each row starts on a 64-byte boundary. RGBA32F
    // rows of 100 pixels take 1600 bytes and pass; 101 pixels take 1616 and fail.
    return reinterpret_cast<uintptr_t>(pixels_) % 64 == 0 && rowStride() % 64 == 0;
}

void ImageCPU::doWrite(std::ostream& os) const {
    ImageBase::doWrite(os);
    os << "Pixel format : " << pixelFormat_ << "\n";
    os << "Physical size " << capacity_ << "\n";
    os << "isInSIMDOptimizedFormat " << (isInSIMDOptimizedFormat() ? 1 : 0) << "\n";
}

void ImageCPU::writeImageData(std::ostream& os) const {
    writeImageData(os, static_cast<uint32_t>(std::max(capacity_.width, 0)),
                   static_cast<uint32_t>(std::max(capacity_.height, 0)));
}

void ImageCPU::writeImageData(std::ostream& os, uint32_t maximumWidth, uint32_t maximumHeight) const {
    const uint32_t columns = std::min<uint32_t>(std::max(capacity_.width, 0), maximumWidth);
    const uint32_t rows = std::min<uint32_t>(std::max(capacity_.height, 0), maximumHeight);
    os << std::fixed << std::setprecision(2);
    // Counted in pixels, not bytes; the channel count is multiplied in below.
    const uint64_t stride = capacity_.width > 0 ? uint64_t(capacity_.width) : 0;
    switch (pixelFormat_) {
    case PIXEL_FORMAT_RGBA32F:
    case PIXEL_FORMAT_RGB32F: {
        const int n = pixelFormat_ == PIXEL_FORMAT_RGBA32F ? 4 : 3;
        const auto* f = reinterpret_cast<const float*>(pixels_);
        for (uint32_t y = 0; y < rows; ++y) {
            for (uint32_t x = 0; x < columns; ++x) {
                // With a stride of 128 and n = 4, the pixel at x = 3, y = 2 starts at float (2 *
                // 128 + 3) * 4 = 1036.
                const float* p = f + (y * stride + x) * n;
                for (int c = 0; c < n; ++c) os << p[c] << (c + 1 < n ? " " : "  ");
            }
            os << "\n";
        }
        break;
    }
    case PIXEL_FORMAT_RGBA8:
    case PIXEL_FORMAT_RGB8: {
        const int n = pixelFormat_ == PIXEL_FORMAT_RGBA8 ? 4 : 3;
        for (uint32_t y = 0; y < rows; ++y) {
            for (uint32_t x = 0; x < columns; ++x) {
                const uint8_t* p = pixels_ + (y * stride + x) * n;
                for (int c = 0; c < n; ++c) os << int(p[c]) << (c == 3 ? "  " : " ");
            }
            os << "\n";
        }
        break;
    }
    default:
        os << "Image format not handled\n";
        break;
    }
}

void ImageCPU::writeFull(std::ostream& os) const {
    doWrite(os);
    writeImageData(os);
}

std::ostream& operator<<(std::ostream& os, const PixelExtentMap& extents) {
    for (const auto& [name, extent] : extents) os << name << "  " << extent << "\n";
    return os;
}

std::ostream& operator<<(std::ostream& os, const InputOutputImagePixelExtentSet& set) {
    Logging::LoggingInserter inserter(2);
    os << "Input images:\n";
    {
        // The scope ends the filtering stream before the next text goes straight to os.
        Logging::FilteringOStream indented(os, inserter);
        indented << set.inputImages;
    }
    os << "\n";
    os << "Output images:\n";
    {
        Logging::FilteringOStream indented(os, inserter);
        indented << set.outputImages;
    }
    os << "\n";
    return os;
}

}  // namespace Qor
