// The sparse bundle-adjustment problems that the Levenberg-Marquardt driver minimises: frames
// (one camera or plane record each), an optional camera record shared by all frames, structure
// points of two values each and the observations tying points to frames.
//
// Parameter vector: the shared block, one block per frame (its record's packing), then two
// values per point (spherical kinds: longitude and latitude of a direction on the unit sphere;
// planar kinds: x and y in the common plane). Residuals: two per observation (projection minus
// measurement), frame by frame, passed through the Huber mapping in the robust families.
//
// The Jacobian is kept in blocks (shared, frame, 2 x 2 point) and so are the normal equations;
// each damped step eliminates the points (Schur complement) and solves the reduced camera
// system by least squares. Every array lives in three blocks that the problem owns.
//
// `sparse_bundle_adjuster2<Frame>` serves the families by frame record (`camera_model`,
// `camera_model_rd2`, `homography_frame`, `homography_frame_rd2`, `fisheye_lens_frame`, each
// plain or wrapped in `huber_frame` for the robust cost). `sparse_bundle_adjuster` is the reference-relative
// variant: its points are directions in the camera coordinates of `reference_frame`.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "alignment/linalg/DenseMatrix.h"
#include "alignment/linalg/DenseVector.h"
#include "alignment/linalg/SphericalAngles.h"
#include "alignment/optimisation/CameraRecords.h"
#include "alignment/optimisation/DenseKernels.h"
#include "alignment/optimisation/FisheyeLensFrame.h"
#include "alignment/optimisation/HuberCost.h"
#include "alignment/optimisation/LevenbergMarquardt.h"
#include "alignment/optimisation/LmParameter.h"
#include "alignment/optimisation/ObservationSource.h"

namespace panora {

// The forward-difference step of a parameter: 1e-5 |v|, or 1e-5 when that is 0.
inline double fd_step(double v) {
  const double h = 1e-5 * std::fabs(v);
  return h == 0 ? 1e-5 : h;
}

// Direction of a spherical point (lon, lat) and its derivatives by lon and lat.
inline void sphere_direction(const double* point, double* d, double* d_lon, double* d_lat) {
  const double cl = std::cos(point[0]), sl = std::sin(point[0]);
  const double cb = std::cos(point[1]), sb = std::sin(point[1]);
  d[0] = cb * cl; d[1] = cb * sl; d[2] = sb;
  if (d_lon) { d_lon[0] = -cb * sl; d_lon[1] = cb * cl; d_lon[2] = 0; }
  if (d_lat) { d_lat[0] = -sb * cl; d_lat[1] = -sb * sl; d_lat[2] = cb; }
}

// A longitude folded once towards [-pi, pi].
inline double fold_longitude(double lon) {
  constexpr double kPi = 3.141592653589793, kTwoPi = 6.283185307179586;
  if (lon > kPi) return lon - kTwoPi;
  if (lon < -kPi) return lon + kTwoPi;
  return lon;
}

template <class Frame, bool ReferenceRelative = false> class bundle_adjuster {
public:
  using frame_type = Frame;
  using shared_type = typename Frame::shared_type;
  static constexpr bool spherical = Frame::spherical;
  static constexpr bool robust = Frame::robust;

  std::vector<Frame> frames;
  shared_type shared_camera{};
  bool use_analytic_jacobian = true;
  bool failed = false;
  std::uint64_t reference_frame = 0;  // reference-relative only
  // Stored for the caller as given (the group solvers pass 0, one pairwise refinement 2);
  // nothing here reads it.
  std::int32_t adjuster_option = 0;

  std::uint64_t frame_count = 0;
  std::uint64_t point_count = 0;
  std::uint64_t fixed_point_count = 0;
  std::uint64_t* observation_counts = nullptr;
  std::uint64_t* fixed_observation_counts = nullptr;
  std::uint64_t observation_total = 0;
  std::uint64_t fixed_observation_total = 0;
  std::uint64_t* observation_point = nullptr;
  std::uint64_t shared_size = 0;
  std::uint64_t* frame_sizes = nullptr;
  std::uint64_t frame_size_total = 0;

  double* parameters = nullptr;
  double* current_parameters = nullptr;
  double* observations = nullptr;
  double* residuals = nullptr;
  double* trial_residuals = nullptr;

  double* J_shared = nullptr;
  double* J_frame = nullptr;
  double* J_point = nullptr;
  double* U_shared = nullptr;
  double* W_frame_shared = nullptr;
  double* U_frame = nullptr;
  double* W_point_shared = nullptr;
  double* W_frame_point = nullptr;
  double* V_point = nullptr;
  double* X = nullptr;
  double* Y_point_shared = nullptr;
  double* Y_frame_point = nullptr;
  double* V_inv = nullptr;
  double* quadratic_form_work = nullptr;
  double* step_scratch = nullptr;
  dense_vector<double> solution;
  std::uint64_t rank = 0;

  bundle_adjuster() = default;
  bundle_adjuster(const bundle_adjuster&) = delete;
  bundle_adjuster& operator=(const bundle_adjuster&) = delete;

  std::uint64_t parameter_count() const { return shared_size + frame_size_total + 2 * point_count; }
  std::uint64_t residual_count() const {
    return 2 * (observation_total + fixed_observation_total);
  }

  // Builds the problem (records, sizes, initial values, work areas) and runs the driver with
  // xtol 1e-8, maxfev 400 n, ftol 1e-10, gtol 1e-5 when there are at least as many residuals
  // as parameters; then loads the result into the records. Every failure (too few residuals,
  // an invalid input, an allocation or solver failure) sets `failed`. Returns the driver's
  // control record (untouched counters when the driver did not run).
  lm_control adjust(const std::vector<Frame>& input_frames, const shared_type& shared,
                    const observation_source& source) {
    lm_control control;
    control.xtol = 1e-8;
    control.ftol = 1e-10;
    control.gtol = 1e-5;
    try {
      if constexpr (ReferenceRelative) {
        if (reference_frame >= input_frames.size()) {
          failed = true;
          return control;
        }
      }
      build(input_frames, shared, source);
      if constexpr (ReferenceRelative) {
        if (frame_count == 1) return control;
      }
      run(control);
    } catch (...) {
      failed = true;
    }
    return control;
  }

  // Construction steps 1-4. Throws std::invalid_argument for inconsistent input and the
  // standard bad-allocation exception when a block cannot be had.
  void build(const std::vector<Frame>& input_frames, const shared_type& shared,
             const observation_source& source) {
    frames = input_frames;
    shared_camera = shared;
    use_analytic_jacobian = true;
    failed = false;
    if (source.frame_count() != frames.size())
      throw std::invalid_argument("sparse_bundle_adjuster2::build(): frame counts differ");
    if (!shared_camera.packing_defined())
      throw std::invalid_argument("sparse_bundle_adjuster2::build(): unsupported shared type");
    for (const Frame& f : frames)
      if (!f.supports(shared_camera))
        throw std::invalid_argument("sparse_bundle_adjuster2::build(): unsupported frame type");
    if constexpr (ReferenceRelative) {
      if (reference_frame >= frames.size())
        throw std::invalid_argument("sparse_bundle_adjuster::build(): reference out of range");
      // The reference frame defines the coordinates of the points; its rotation stays fixed.
      frames[reference_frame].rotation_enabled = 0;
    }

    frame_count = frames.size();
    point_count = source.point_count();
    fixed_point_count = 0;
    shared_size = shared_camera.parameter_count();
    std::uint64_t slots = 0;
    for (std::uint64_t i = 0; i < frame_count; ++i) slots = add(slots, source.observation_count(i));

    // Index block: observation_counts, fixed_observation_counts, frame_sizes (F each), then
    // observation_point (one per slot at most), then the offsets this class keeps per frame.
    // Every sizing starts from fresh blocks: nothing of an earlier, larger problem stays held.
    std::vector<std::uint64_t>(checked(add(mul(8, frame_count), slots)), 0).swap(index_block_);
    observation_counts = index_block_.data();
    fixed_observation_counts = observation_counts + frame_count;
    frame_sizes = fixed_observation_counts + frame_count;
    observation_point = frame_sizes + frame_count;
    frame_offset_ = observation_point + slots;
    observation_offset_ = frame_offset_ + frame_count;
    jacobian_offset_ = observation_offset_ + frame_count;
    u_frame_offset_ = jacobian_offset_ + frame_count;
    coupling_offset_ = u_frame_offset_ + frame_count;

    frame_size_total = 0;
    for (std::uint64_t i = 0; i < frame_count; ++i) {
      frame_sizes[i] = frames[i].parameter_count();
      frame_offset_[i] = frame_size_total;
      frame_size_total = add(frame_size_total, frame_sizes[i]);
    }
    const std::uint64_t n = add(add(shared_size, frame_size_total), mul(2, point_count));
    const std::uint64_t obs_values = mul(2, slots);
    std::vector<double>(checked(add(mul(2, n), mul(3, obs_values))), 0.0).swap(vector_block_);
    parameters = vector_block_.data();
    current_parameters = parameters + n;
    observations = current_parameters + n;
    residuals = observations + obs_values;
    trial_residuals = residuals + obs_values;

    // Initial values: each frame is packed, loaded and packed again, so the record holds
    // exactly what its block represents.
    shared_camera.get_parameters(current_parameters);
    const std::uint64_t C = shared_size + frame_size_total;
    for (std::uint64_t i = 0; i < frame_count; ++i) {
      double* block = current_parameters + shared_size + frame_offset_[i];
      frames[i].get_parameters(block);
      frames[i].set_parameters(shared_camera, block);
      frames[i].get_parameters(block);
    }
    std::fill_n(current_parameters + C, 2 * point_count, 0.0);
    std::uint64_t k = 0;
    for (std::uint64_t i = 0; i < frame_count; ++i) {
      observation_offset_[i] = k;
      const std::uint64_t count = source.observation_count(i);
      for (std::uint64_t j = 0; j < count; ++j) {
        std::uint64_t p = 0;
        double position[2];
        if (!source.observation(i, j, p, position)) continue;
        if (p >= point_count)
          throw std::invalid_argument("sparse_bundle_adjuster2::build(): point index out of range");
        observation_point[k] = p;
        observations[2 * k] = position[0];
        observations[2 * k + 1] = position[1];
        ++observation_counts[i];
        ++k;
      }
      fixed_observation_counts[i] = 0;
    }
    observation_total = k;
    fixed_observation_total = 0;
    if constexpr (ReferenceRelative) {
      initial_structure();
    } else {
      if (point_count && !source.initial_points())
        throw std::invalid_argument("sparse_bundle_adjuster2::build(): no initial points");
      std::copy_n(source.initial_points(), 2 * point_count, current_parameters + C);
    }
    std::copy_n(current_parameters, n, parameters);

    allocate_work();
  }

  // Construction steps 5-6.
  void run(lm_control& control) {
    const std::uint64_t n = parameter_count(), m = residual_count();
    if (m < n) {
      failed = true;
      return;
    }
    control.maxfev = 400 * n;
    dense_vector<double> x = dense_vector<double>::view(parameters, n);
    if constexpr (ReferenceRelative) {
      dense_vector<double> f(m);
      levenberg_marquardt(control, *this, x, f);
    } else {
      dense_vector<double> f = dense_vector<double>::view(residuals, m);
      levenberg_marquardt(control, *this, x, f);
    }
    if (failed) return;
    std::copy_n(parameters, n, current_parameters);
    load(parameters);
  }

  // ---- residuals and update ----------------------------------------------------------------

  void evaluate(const dense_vector<double>& x, dense_vector<double>& f) {
    load(x.data());
    for (std::uint64_t i = 0; i < frame_count; ++i) frame_residuals(i, f.data());
  }

  void plus(const dense_vector<double>& x, const dense_vector<double>& delta,
            dense_vector<double>& out) const {
    for (std::uint64_t k = 0; k < shared_size; ++k) out[k] = x[k] + delta[k];
    for (std::uint64_t i = 0; i < frame_count; ++i) {
      const std::uint64_t o = shared_size + frame_offset_[i];
      frames[i].plus(x.data() + o, delta.data() + o, out.data() + o);
    }
    const std::uint64_t C = shared_size + frame_size_total;
    for (std::uint64_t p = 0; p < point_count; ++p) {
      const std::uint64_t o = C + 2 * p;
      out[o] = x[o] + delta[o];
      out[o + 1] = x[o + 1] + delta[o + 1];
      if constexpr (spherical) out[o] = fold_longitude(out[o]);
    }
  }

  // The (robust) residual pair of one observation of frame i of the given point.
  void observation_residual(std::uint64_t i, const double* point, const double* observed,
                            double* out) const {
    double uv[2];
    if (project(i, point, uv)) {
      out[0] = uv[0] - observed[0];
      out[1] = uv[1] - observed[1];
    } else {
      out[0] = out[1] = 0;
    }
    if constexpr (robust) huber_residual(out, out, frames[i].huber_threshold);
  }

  // ---- Jacobian and normal equations -------------------------------------------------------

  void compute_jacobian(const dense_vector<double>& x, const dense_vector<double>& f) {
    if (ReferenceRelative || use_analytic_jacobian)
      analytic_jacobian(x);
    else
      numeric_jacobian(x, f);
    build_normal_equations();
  }

  void analytic_jacobian(const dense_vector<double>& x) {
    load(x.data());
    clear_jacobian();
    const std::uint64_t S = shared_size, C = S + frame_size_total;
    for (std::uint64_t i = 0; i < frame_count; ++i) {
      const std::uint64_t ni = frame_sizes[i];
      for (std::uint64_t l = 0; l < observation_counts[i]; ++l) {
        const std::uint64_t k = observation_offset_[i] + l;
        const double* point = current_parameters + C + 2 * observation_point[k];
        double* js = S ? J_shared + 2 * k * S : nullptr;
        double* jf = ni ? J_frame + jacobian_offset_[i] + 2 * l * ni : nullptr;
        double* jp = J_point + 4 * k;
        frame_derivatives(i, point, js, jf, jp);
        if constexpr (robust) {
          double r[2] = {0, 0};
          double uv[2];
          if (project(i, point, uv)) {
            r[0] = uv[0] - observations[2 * k];
            r[1] = uv[1] - observations[2 * k + 1];
          }
          huber_chain_rule(frames[i].huber_threshold, r, js, S, S, jf, ni, ni, jp);
        }
      }
    }
  }

  void numeric_jacobian(const dense_vector<double>& x, const dense_vector<double>& f) {
    const std::uint64_t n = parameter_count(), S = shared_size, C = S + frame_size_total;
    const double* base = f.data();
    std::copy_n(x.data(), n, current_parameters);
    double* step = step_scratch;
    double* perturbed = step_scratch + scratch_side_;
    std::fill_n(step, scratch_side_, 0.0);

    // Shared columns: every frame sees the shared values.
    for (std::uint64_t c = 0; c < S; ++c) {
      const double h = fd_step(current_parameters[c]);
      std::copy_n(current_parameters, S, perturbed);
      perturbed[c] += h;
      shared_camera.set_parameters(perturbed);
      for (std::uint64_t i = 0; i < frame_count; ++i) {
        frames[i].set_parameters(shared_camera, current_parameters + S + frame_offset_[i]);
        frame_residuals(i, trial_residuals);
      }
      for (std::uint64_t r = 0; r < 2 * observation_total; ++r)
        J_shared[r * S + c] = (trial_residuals[r] - base[r]) / h;
    }
    shared_camera.set_parameters(current_parameters);

    // Frame columns: a step changes only the frame's own observations.
    for (std::uint64_t i = 0; i < frame_count; ++i) {
      const std::uint64_t ni = frame_sizes[i];
      const double* block = current_parameters + S + frame_offset_[i];
      const std::uint64_t first = 2 * observation_offset_[i];
      const std::uint64_t rows = 2 * observation_counts[i];
      double* jf = J_frame + jacobian_offset_[i];
      for (std::uint64_t c = 0; c < ni; ++c) {
        const double h = fd_step(block[c]);
        step[c] = h;
        frames[i].plus(block, step, perturbed);
        step[c] = 0;
        frames[i].set_parameters(shared_camera, perturbed);
        frame_residuals(i, trial_residuals);
        for (std::uint64_t r = 0; r < rows; ++r)
          jf[r * ni + c] = (trial_residuals[first + r] - base[first + r]) / h;
      }
      frames[i].set_parameters(shared_camera, block);
    }

    // Point columns: a step changes one observation.
    for (std::uint64_t i = 0; i < frame_count; ++i) {
      for (std::uint64_t l = 0; l < observation_counts[i]; ++l) {
        const std::uint64_t k = observation_offset_[i] + l;
        const double* point = current_parameters + C + 2 * observation_point[k];
        for (int c = 0; c < 2; ++c) {
          const double h = fd_step(point[c]);
          double moved[2] = {point[0], point[1]};
          moved[c] += h;
          if constexpr (spherical) moved[0] = fold_longitude(moved[0]);
          double r[2];
          observation_residual(i, moved, observations + 2 * k, r);
          J_point[4 * k + c] = (r[0] - base[2 * k]) / h;
          J_point[4 * k + 2 + c] = (r[1] - base[2 * k + 1]) / h;
        }
      }
    }
  }

  void build_normal_equations() {
    const std::uint64_t S = shared_size, rows = 2 * observation_total;
    gram_matrix(J_shared, rows, S, U_shared);
    for (std::uint64_t i = 0; i < frame_count; ++i) {
      const std::uint64_t ni = frame_sizes[i], r = 2 * observation_counts[i];
      const double* jf = J_frame + jacobian_offset_[i];
      const double* js = J_shared + 2 * observation_offset_[i] * S;
      matrix_transpose_multiply(jf, js, W_frame_shared + frame_offset_[i] * S, r, ni, S);
      gram_matrix(jf, r, ni, U_frame + u_frame_offset_[i]);
    }
    std::fill_n(W_point_shared, 2 * point_count * S, 0.0);
    std::fill_n(V_point, 4 * point_count, 0.0);
    for (std::uint64_t i = 0; i < frame_count; ++i) {
      const std::uint64_t ni = frame_sizes[i];
      for (std::uint64_t l = 0; l < observation_counts[i]; ++l) {
        const std::uint64_t k = observation_offset_[i] + l, p = observation_point[k];
        const double* jp = J_point + 4 * k;
        transpose_multiply_accumulate_2rows(jp, J_shared + 2 * k * S, W_point_shared + 2 * p * S,
                                            2, S);
        double* wfp = W_frame_point + coupling_offset_[i] + 2 * l * ni;
        std::fill_n(wfp, 2 * ni, 0.0);
        transpose_multiply_accumulate_2rows(jp, J_frame + jacobian_offset_[i] + 2 * l * ni, wfp,
                                            2, ni);
        gram_accumulate_2x2(jp, V_point + 4 * p);
      }
    }
  }

  void column_norms(dense_vector<double>& norms) const {
    const std::uint64_t n = parameter_count(), S = shared_size, C = S + frame_size_total;
    std::fill_n(norms.data(), n, 0.0);
    for (std::uint64_t r = 0; r < 2 * observation_total; ++r)
      for (std::uint64_t c = 0; c < S; ++c) norms[c] += J_shared[r * S + c] * J_shared[r * S + c];
    for (std::uint64_t i = 0; i < frame_count; ++i) {
      const std::uint64_t ni = frame_sizes[i];
      const double* jf = J_frame + jacobian_offset_[i];
      double* out = norms.data() + S + frame_offset_[i];
      for (std::uint64_t r = 0; r < 2 * observation_counts[i]; ++r)
        for (std::uint64_t c = 0; c < ni; ++c) out[c] += jf[r * ni + c] * jf[r * ni + c];
    }
    for (std::uint64_t k = 0; k < observation_total; ++k) {
      const double* jp = J_point + 4 * k;
      double* out = norms.data() + C + 2 * observation_point[k];
      out[0] += jp[0] * jp[0] + jp[2] * jp[2];
      out[1] += jp[1] * jp[1] + jp[3] * jp[3];
    }
    for (std::uint64_t j = 0; j < n; ++j) norms[j] = std::sqrt(norms[j]);
  }

  void gradient(const dense_vector<double>& f, dense_vector<double>& g) const {
    const std::uint64_t S = shared_size, C = S + frame_size_total;
    matrix_transpose_vector_multiply(J_shared, 2 * observation_total, S, f.data(), g.data());
    for (std::uint64_t i = 0; i < frame_count; ++i)
      matrix_transpose_vector_multiply(J_frame + jacobian_offset_[i], 2 * observation_counts[i],
                                       frame_sizes[i], f.data() + 2 * observation_offset_[i],
                                       g.data() + S + frame_offset_[i]);
    std::fill_n(g.data() + C, 2 * point_count, 0.0);
    for (std::uint64_t k = 0; k < observation_total; ++k) {
      const double* b = J_point + 4 * k;
      const double f0 = f[2 * k], f1 = f[2 * k + 1];
      double* gp = g.data() + C + 2 * observation_point[k];
      gp[0] += b[0] * f0 + b[2] * f1;
      gp[1] += b[1] * f0 + b[3] * f1;
    }
  }

  double jacobian_norm_squared(const dense_vector<double>& p) const {
    const std::uint64_t S = shared_size, C = S + frame_size_total;
    const double* ps = p.data();
    double diagonal = symmetric_quadratic_form(U_shared, S, ps);
    double cross = 0;
    for (std::uint64_t i = 0; i < frame_count; ++i) {
      const std::uint64_t ni = frame_sizes[i];
      const double* pi = p.data() + S + frame_offset_[i];
      diagonal += symmetric_quadratic_form(U_frame + u_frame_offset_[i], ni, pi);
      cross += bilinear_form(W_frame_shared + frame_offset_[i] * S, ni, S, pi, ps);
    }
    for (std::uint64_t q = 0; q < point_count; ++q) {
      const double* pq = p.data() + C + 2 * q;
      diagonal += quadratic_form_2x2(V_point + 4 * q, pq);
      cross += bilinear_form(W_point_shared + 2 * q * S, 2, S, pq, ps);
    }
    for (std::uint64_t i = 0; i < frame_count; ++i) {
      const std::uint64_t ni = frame_sizes[i];
      const double* pi = p.data() + S + frame_offset_[i];
      for (std::uint64_t l = 0; l < observation_counts[i]; ++l) {
        const std::uint64_t k = observation_offset_[i] + l;
        const double* pq = p.data() + C + 2 * observation_point[k];
        cross += bilinear_form(W_frame_point + coupling_offset_[i] + 2 * l * ni, 2, ni, pq, pi);
      }
    }
    return diagonal + 2 * cross;
  }

  // ---- damped step: Schur complement and reduced camera system -----------------------------

  double lm_parameter(const dense_vector<double>& diag, const dense_vector<double>& g,
                      double delta, double& par, dense_vector<double>& step) {
    return lm_parameter_search(*this, diag, g, delta, par, step);
  }

  void set_damping(const dense_vector<double>& damping) {
    const std::uint64_t S = shared_size, C = S + frame_size_total;
    // Point blocks. A block whose determinant is not clearly positive (a point no observation
    // constrains, or one seen along a degenerate direction) is not inverted: its inverse is
    // left 0, so the point takes no part in this step instead of spreading Inf or NaN.
    for (std::uint64_t p = 0; p < point_count; ++p) {
      const double* v = V_point + 4 * p;
      const double a = v[0] + damping[C + 2 * p], d = v[3] + damping[C + 2 * p + 1];
      const double c = v[1];
      const double det = a * d - c * c;
      double* vi = V_inv + 4 * p;
      if (!(det > 1e-14 * a * d) || !std::isfinite(det)) {
        vi[0] = vi[1] = vi[2] = vi[3] = 0;
        continue;
      }
      vi[0] = d / det;
      vi[1] = -c / det;
      vi[2] = -c / det;
      vi[3] = a / det;
    }
    for (std::uint64_t p = 0; p < point_count; ++p)
      matrix_multiply(V_inv + 4 * p, W_point_shared + 2 * p * S, Y_point_shared + 2 * p * S, 2, 2,
                      S);
    for (std::uint64_t i = 0; i < frame_count; ++i) {
      const std::uint64_t ni = frame_sizes[i];
      for (std::uint64_t l = 0; l < observation_counts[i]; ++l) {
        const std::uint64_t k = observation_offset_[i] + l;
        const std::uint64_t o = coupling_offset_[i] + 2 * l * ni;
        matrix_multiply(V_inv + 4 * observation_point[k], W_frame_point + o, Y_frame_point + o, 2,
                        2, ni);
      }
    }
    // Shared block.
    matrix_transpose_multiply(W_point_shared, Y_point_shared, step_scratch, 2 * point_count, S, S);
    for (std::uint64_t a = 0; a < S; ++a)
      for (std::uint64_t b = 0; b < S; ++b) X[a * C + b] = U_shared[a * S + b] - step_scratch[a * S + b];
    // Shared-frame blocks.
    for (std::uint64_t i = 0; i < frame_count; ++i) {
      const std::uint64_t ni = frame_sizes[i], col = S + frame_offset_[i];
      if (S == 0 || ni == 0) continue;
      std::fill_n(step_scratch, S * ni, 0.0);
      for (std::uint64_t l = 0; l < observation_counts[i]; ++l) {
        const std::uint64_t k = observation_offset_[i] + l;
        transpose_multiply_accumulate_2rows(W_point_shared + 2 * observation_point[k] * S,
                                            Y_frame_point + coupling_offset_[i] + 2 * l * ni,
                                            step_scratch, S, ni);
      }
      const double* wfs = W_frame_shared + frame_offset_[i] * S;
      for (std::uint64_t t = 0; t < S; ++t)
        for (std::uint64_t j = 0; j < ni; ++j)
          X[t * C + col + j] = wfs[j * S + t] - step_scratch[t * ni + j];
    }
    // Frame blocks: the diagonal block, then the coupling with every later frame through the
    // points both observe. Frame i's observations are listed per point (in their order), so
    // each observation of a later frame finds the ones of frame i on its point directly.
    for (std::uint64_t i = 0; i < frame_count; ++i) {
      const std::uint64_t ni = frame_sizes[i], oi = S + frame_offset_[i];
      if (ni == 0) continue;
      for (std::uint64_t li = observation_counts[i]; li-- > 0;) {
        const std::uint64_t p = observation_point[observation_offset_[i] + li];
        point_next_[li] = point_first_[p];
        point_first_[p] = li;
      }
      matrix_transpose_multiply(W_frame_point + coupling_offset_[i],
                                Y_frame_point + coupling_offset_[i], step_scratch,
                                2 * observation_counts[i], ni, ni);
      // A point the frame sees more than once couples those observations with each other too.
      for (std::uint64_t li = 0; li < observation_counts[i]; ++li) {
        const std::uint64_t p = observation_point[observation_offset_[i] + li];
        if (point_next_[point_first_[p]] == kNoObservation) continue;  // seen once
        const double* w = W_frame_point + coupling_offset_[i] + 2 * li * ni;
        for (std::uint64_t lj = point_first_[p]; lj != kNoObservation; lj = point_next_[lj]) {
          if (lj == li) continue;
          const double* y = Y_frame_point + coupling_offset_[i] + 2 * lj * ni;
          outer_product_accumulate(step_scratch, w, y, ni, ni);
          outer_product_accumulate(step_scratch, w + ni, y + ni, ni, ni);
        }
      }
      const double* u = U_frame + u_frame_offset_[i];
      for (std::uint64_t a = 0; a < ni; ++a)
        for (std::uint64_t c = 0; c < ni; ++c)
          X[(oi + a) * C + oi + c] = u[a * ni + c] - step_scratch[a * ni + c];
      for (std::uint64_t fu = i + 1; fu < frame_count; ++fu) {
        const std::uint64_t nu = frame_sizes[fu], ou = S + frame_offset_[fu];
        if (nu == 0) continue;
        std::fill_n(step_scratch, ni * nu, 0.0);
        for (std::uint64_t lu = 0; lu < observation_counts[fu]; ++lu) {
          const std::uint64_t ku = observation_offset_[fu] + lu;
          const double* y = Y_frame_point + coupling_offset_[fu] + 2 * lu * nu;
          for (std::uint64_t li = point_first_[observation_point[ku]]; li != kNoObservation;
               li = point_next_[li]) {
            const double* w = W_frame_point + coupling_offset_[i] + 2 * li * ni;
            outer_product_accumulate(step_scratch, w, y, ni, nu);
            outer_product_accumulate(step_scratch, w + ni, y + nu, ni, nu);
          }
        }
        for (std::uint64_t a = 0; a < ni; ++a)
          for (std::uint64_t c = 0; c < nu; ++c) X[(oi + a) * C + ou + c] = -step_scratch[a * nu + c];
      }
      for (std::uint64_t li = 0; li < observation_counts[i]; ++li)
        point_first_[observation_point[observation_offset_[i] + li]] = kNoObservation;
    }
    for (std::uint64_t r = 1; r < C; ++r)
      for (std::uint64_t c = 0; c < r; ++c) X[r * C + c] = X[c * C + r];
    for (std::uint64_t k = 0; k < C; ++k) X[k * C + k] += damping[k];
  }

  void solve(const dense_vector<double>& g, dense_vector<double>& x) {
    const std::uint64_t S = shared_size, C = S + frame_size_total;
    const double* gp = g.data() + C;
    matrix_transpose_vector_multiply(Y_point_shared, 2 * point_count, S, gp, x.data());
    std::fill_n(x.data() + S, frame_size_total, 0.0);
    for (std::uint64_t i = 0; i < frame_count; ++i) {
      const std::uint64_t ni = frame_sizes[i];
      double* xi = x.data() + S + frame_offset_[i];
      for (std::uint64_t l = 0; l < observation_counts[i]; ++l) {
        const std::uint64_t k = observation_offset_[i] + l, p = observation_point[k];
        const double* y = Y_frame_point + coupling_offset_[i] + 2 * l * ni;
        for (std::uint64_t c = 0; c < ni; ++c) xi[c] += gp[2 * p] * y[c] + gp[2 * p + 1] * y[ni + c];
      }
    }
    for (std::uint64_t k = 0; k < C; ++k) x[k] = g[k] - x[k];
    solve_reduced(x.data());
    double* xp = x.data() + C;
    matrix_vector_multiply(Y_point_shared, x.data(), xp, 2 * point_count, S);
    for (std::uint64_t i = 0; i < frame_count; ++i) {
      const std::uint64_t ni = frame_sizes[i];
      const double* xi = x.data() + S + frame_offset_[i];
      for (std::uint64_t l = 0; l < observation_counts[i]; ++l) {
        const std::uint64_t k = observation_offset_[i] + l, p = observation_point[k];
        const double* y = Y_frame_point + coupling_offset_[i] + 2 * l * ni;
        double s0 = 0, s1 = 0;
        for (std::uint64_t c = 0; c < ni; ++c) {
          s0 += xi[c] * y[c];
          s1 += xi[c] * y[ni + c];
        }
        xp[2 * p] += s0;
        xp[2 * p + 1] += s1;
      }
    }
    for (std::uint64_t p = 0; p < point_count; ++p) {
      const double* vi = V_inv + 4 * p;
      const double g0 = gp[2 * p], g1 = gp[2 * p + 1];
      xp[2 * p] = vi[0] * g0 + vi[1] * g1 - xp[2 * p];
      xp[2 * p + 1] = vi[2] * g0 + vi[3] * g1 - xp[2 * p + 1];
    }
  }

  double inverse_quadratic_form(const dense_vector<double>& v) {
    dense_vector<double> w = dense_vector<double>::view(quadratic_form_work, parameter_count());
    solve(v, w);
    double sum = 0;
    for (std::uint64_t k = 0; k < v.size(); ++k) sum += v[k] * w[k];
    return sum;
  }

  bool has_full_rank() const { return rank == shared_size + frame_size_total; }

  // b (shared_size + frame_size_total values) becomes the least-squares solution of X y = b.
  void Xinv_b(dense_vector<double>& b) {
    if (b.size() < shared_size + frame_size_total)
      throw std::invalid_argument("sparse_bundle_adjuster2::Xinv_b(): b is shorter than X");
    solve_reduced(b.data());
  }

private:
  static constexpr const char* kSolveFailure =
      ReferenceRelative ? "sparse_bundle_adjuster::Xinv_b(): failure in LAPACK solver"
                        : "sparse_bundle_adjuster2::Xinv_b(): failure in LAPACK solver";

  static std::uint64_t add(std::uint64_t a, std::uint64_t b) {
    if (a > std::numeric_limits<std::uint64_t>::max() - b) throw std::bad_alloc();
    return a + b;
  }
  static std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) throw std::bad_alloc();
    return a * b;
  }
  static std::size_t checked(std::uint64_t count) {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(double) / 2) throw std::bad_alloc();
    return static_cast<std::size_t>(count);
  }

  // The reference-relative structure: each observation's pixel as a direction through its
  // camera in the reference camera's frame (distortion not applied), (azimuth, elevation) per
  // point averaged, the azimuths by the circular running mean.
  void initial_structure() {
    const std::uint64_t C = shared_size + frame_size_total;
    double* points = current_parameters + C;
    std::vector<std::uint64_t> counts(checked(point_count), 0);
    const double* rr = frames[reference_frame].rotation;
    for (std::uint64_t i = 0; i < frame_count; ++i) {
      const camera_intrinsics& c = frames[i].intrinsics;
      const double* rc = frames[i].rotation;
      for (std::uint64_t l = 0; l < observation_counts[i]; ++l) {
        const std::uint64_t k = observation_offset_[i] + l, p = observation_point[k];
        const double u[3] = {(observations[2 * k] - c.cx) / c.fx,
                             (observations[2 * k + 1] - c.cy) / c.fy, 1};
        double d[3], w[3];
        for (int a = 0; a < 3; ++a) d[a] = rc[a] * u[0] + rc[3 + a] * u[1] + rc[6 + a] * u[2];
        for (int a = 0; a < 3; ++a)
          w[a] = rr[3 * a] * d[0] + rr[3 * a + 1] * d[1] + rr[3 * a + 2] * d[2];
        const double norm = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        const double angles[2] = {std::atan2(w[1], w[0]), std::asin(w[2] / norm)};
        accumulate_spherical_mean(points + 2 * p, angles, counts[p]);
      }
    }
    for (std::uint64_t p = 0; p < point_count; ++p) {
      if (counts[p] == 0) continue;
      points[2 * p] /= double(counts[p]);
      points[2 * p + 1] /= double(counts[p]);
    }
  }

  void solve_reduced(double* b) {
    const std::uint64_t C = shared_size + frame_size_total;
    if (C == 0) {
      rank = 0;
      return;
    }
    bool ok = false;
    try {
      dense_matrix<double> a = dense_matrix<double>::view(X, C, C);
      dense_vector<double> rhs = dense_vector<double>::view(b, C);
      std::int32_t r = 0;
      ok = a.solve_least_squares(rhs, solution, r, -1.0);
      rank = static_cast<std::uint64_t>(r < 0 ? 0 : r);
    } catch (...) {
      ok = false;
    }
    if (!ok) throw std::runtime_error(kSolveFailure);
    std::copy_n(solution.data(), C, b);
  }

  void allocate_work() {
    const std::uint64_t S = shared_size, F = frame_size_total, P = point_count;
    const std::uint64_t O = observation_total, C = S + F;
    std::uint64_t jf = 0, uf = 0, largest = S;
    for (std::uint64_t i = 0; i < frame_count; ++i) {
      jacobian_offset_[i] = jf;
      coupling_offset_[i] = jf;  // W_frame_point and Y_frame_point: 2 x n_i per observation
      u_frame_offset_[i] = uf;
      jf = add(jf, mul(2 * observation_counts[i], frame_sizes[i]));
      uf = add(uf, mul(frame_sizes[i], frame_sizes[i]));
      largest = std::max(largest, frame_sizes[i]);
    }
    scratch_side_ = largest;
    const std::uint64_t scratch = std::max(mul(largest, largest), mul(2, largest));
    const std::uint64_t sizes[] = {
        mul(2 * O, S), jf, mul(4, O), mul(S, S), mul(F, S), uf, mul(2 * P, S), jf, mul(4, P),
        mul(C, C), mul(2 * P, S), jf, mul(4, P), add(C, mul(2, P)), scratch};
    std::uint64_t total = 0;
    for (std::uint64_t s : sizes) total = add(total, s);
    std::vector<double>(checked(total), 0.0).swap(work_block_);
    double* at = work_block_.data();
    double** fields[] = {&J_shared, &J_frame, &J_point, &U_shared, &W_frame_shared, &U_frame,
                         &W_point_shared, &W_frame_point, &V_point, &X, &Y_point_shared,
                         &Y_frame_point, &V_inv, &quadratic_form_work, &step_scratch};
    for (std::size_t k = 0; k < std::size(sizes); ++k) {
      *fields[k] = at;
      at += sizes[k];
    }
    solution = dense_vector<double>(C);
    jacobian_total_ = jf;
    std::uint64_t most = 0;
    for (std::uint64_t i = 0; i < frame_count; ++i) most = std::max(most, observation_counts[i]);
    point_first_.assign(checked(P), kNoObservation);
    point_next_.assign(checked(most), kNoObservation);
  }

  void clear_jacobian() {
    std::fill_n(J_shared, 2 * observation_total * shared_size, 0.0);
    std::fill_n(J_frame, jacobian_total_, 0.0);
    std::fill_n(J_point, 4 * observation_total, 0.0);
  }

  // Loads a parameter vector into the shared record, the frames and the point area.
  void load(const double* x) {
    const std::uint64_t S = shared_size, C = S + frame_size_total;
    shared_camera.set_parameters(x);
    for (std::uint64_t i = 0; i < frame_count; ++i)
      frames[i].set_parameters(shared_camera, x + S + frame_offset_[i]);
    std::copy_n(x + C, 2 * point_count, current_parameters + C);
  }

  void frame_residuals(std::uint64_t i, double* out) const {
    const std::uint64_t C = shared_size + frame_size_total;
    for (std::uint64_t l = 0; l < observation_counts[i]; ++l) {
      const std::uint64_t k = observation_offset_[i] + l;
      observation_residual(i, current_parameters + C + 2 * observation_point[k],
                           observations + 2 * k, out + 2 * k);
    }
  }

  // The predicted image point of a point through frame i; false when the frame cannot see it
  // (a fisheye ray behind the camera), whose residual is then (0, 0).
  bool project(std::uint64_t i, const double* point, double* uv) const {
    if constexpr (spherical) {
      double d[3];
      sphere_direction(point, d, nullptr, nullptr);
      if constexpr (ReferenceRelative) {
        if (i == reference_frame) {
          frames[i].project(d, uv, true);
          return true;
        }
        double y[3];
        to_reference(d, y);
        frames[i].project(y, uv);
        return true;
      } else if constexpr (std::is_same_v<decltype(frames[i].project(d, uv)), bool>) {
        return frames[i].project(d, uv);
      } else {
        frames[i].project(d, uv);
        return true;
      }
    } else {
      frames[i].project(point, uv);
      return true;
    }
  }

  void frame_derivatives(std::uint64_t i, const double* point, double* js, double* jf,
                         double* jp) const {
    const std::uint64_t S = shared_size, ni = frame_sizes[i];
    if constexpr (spherical) {
      double d[3], dl[3], db[3];
      sphere_direction(point, d, dl, db);
      if constexpr (ReferenceRelative) {
        if (i == reference_frame) {
          frames[i].derivatives(d, dl, db, js, S, jf, ni, jp, true);
          return;
        }
        double y[3], yl[3], yb[3];
        to_reference(d, y);
        to_reference(dl, yl);
        to_reference(db, yb);
        frames[i].derivatives(y, yl, yb, js, S, jf, ni, jp);
      } else {
        frames[i].derivatives(d, dl, db, js, S, jf, ni, jp);
      }
    } else {
      frames[i].derivatives(point, jf, ni, jp);
    }
  }

  // Rref^T v: a direction in reference-camera coordinates carried into the common frame.
  void to_reference(const double* v, double* out) const {
    const double* r = frames[reference_frame].rotation;
    out[0] = r[0] * v[0] + r[3] * v[1] + r[6] * v[2];
    out[1] = r[1] * v[0] + r[4] * v[1] + r[7] * v[2];
    out[2] = r[2] * v[0] + r[5] * v[1] + r[8] * v[2];
  }

  std::vector<std::uint64_t> index_block_;
  std::vector<double> vector_block_;
  std::vector<double> work_block_;
  std::uint64_t* frame_offset_ = nullptr;        // o_i: start of frame i's block after the shared one
  std::uint64_t* observation_offset_ = nullptr;  // first observation of frame i
  std::uint64_t* jacobian_offset_ = nullptr;     // frame i's rows in J_frame
  std::uint64_t* u_frame_offset_ = nullptr;      // frame i's U_frame block
  std::uint64_t* coupling_offset_ = nullptr;     // frame i's blocks in W_frame_point, Y_frame_point
  std::uint64_t scratch_side_ = 0;
  std::uint64_t jacobian_total_ = 0;
  // The frame coupling's lists of one frame's observations per point: the first local
  // observation of each point (kNoObservation: none) and the next one on the same point.
  static constexpr std::uint64_t kNoObservation = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::uint64_t> point_first_;
  std::vector<std::uint64_t> point_next_;
};

template <class Frame> using sparse_bundle_adjuster2 = bundle_adjuster<Frame, false>;
using sparse_bundle_adjuster = bundle_adjuster<camera_model, true>;

}  // namespace panora
