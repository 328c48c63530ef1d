/*
 * Picks a row of calibrated coefficients by lens type, works out one scale s from a and b, and
 * builds the projection with all five coefficients multiplied by s.
 */
#include "alignment/aligner/FisheyeLensFactory.h"

#include <stdexcept>

namespace panora {

std::unique_ptr<talvo_vxt::mvg::fisheye_equidist5> construct_fisheye_projection(std::uint32_t type,
                                                                                double a, double b) {
  struct lens {
    double c[5];
  };
  double s = 0;
  lens l{};
  switch (type) {
    case 2:
      // Types 2 and 3 also divide b by a constant of their own; the rest use b as it is. For type
      // 4 with a = 2128 and b = 1, s is 0.5 and the last coefficient becomes 931.605.
      s = (b / 1.005586592178771) * (a / 4368);
      l = {{-6.660657106582126, 17.472355261385218, -20.27454098406905, -45.87847066483317,
            1888.443270075339}};
      break;
    case 3:
      s = (b / 1.5254237288135593) * (a / 3872);
      l = {{-8.3635, 18.1592, -23, -69, 1746.63}};
      break;
    case 4: s = a / 4256 * b; l = {{-16.09, 38.77, -41.91, -50.4, 1863.21}}; break;
    case 5: s = a / 4256 * b; l = {{7.21, -17.13, 9.18, -33.27, 977.565}}; break;
    case 6: s = a / 5616 * b; l = {{0.53, -3.34, -0.97, -40.58, 1289.31}}; break;
    case 7: s = a / 4256 * b; l = {{10.3833, -17.9269, 9.5475, -22.3459, 525.8926}}; break;
    case 8: s = a / 5616 * b; l = {{-3.0197, 8.8761, -9.5633, -25.4745, 694.5247}}; break;
    case 9: s = a / 4256 * b; l = {{-15.2862, 42.0482, -46.8346, -38.8241, 1855.6}}; break;
    case 10: s = a / 5616 * b; l = {{-2.4551, 9.6032, -23.0167, -60.9928, 2454.1331}}; break;
    // Nothing has been allocated yet when this throws.
    default: throw std::runtime_error("construct_fisheye_projection(): Unknown fisheye lens type");
  }
  return std::make_unique<talvo_vxt::mvg::fisheye_equidist5>(s * l.c[0], s * l.c[1], s * l.c[2],
                                                             s * l.c[3], s * l.c[4]);
}

}  // namespace panora
