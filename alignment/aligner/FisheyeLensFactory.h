// The fisheye lens models of the nine calibrated lens types the aligner knows, scaled to the
// image at hand.
#pragma once

#include <cstdint>
#include <memory>

#include "alignment/geometry/FisheyeProjection.h"

namespace panora {

// The lens of the given type (2-10) for an image a pixels wide and a further factor b: the
// type's five calibrated coefficients (highest power first) times the type's scale, which
// relates a to the width the lens was calibrated at. The model's centre is left at (0, 0) for
// the caller to set. Another type throws std::runtime_error
// "construct_fisheye_projection(): Unknown fisheye lens type".
std::unique_ptr<talvo_vxt::mvg::fisheye_equidist5> construct_fisheye_projection(std::uint32_t type,
                                                                                double a, double b);

}  // namespace panora
