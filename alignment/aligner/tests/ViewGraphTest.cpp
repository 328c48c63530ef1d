// The view graph: components and their reference frames, the queries of the grouping steps,
// and the chaining of pairwise homographies and rotations into per-frame motions, against
// motions known per frame.
#include "alignment/aligner/NViewManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "alignment/geometry/RotationMath.h"

namespace panora {
namespace {

using edge_list = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// n frames, the pairs table (inlier counts from `inliers`, default 20) and the acceptance
// bits of the edges.
struct graph_case {
  // The pairs and the acceptance bits are triangular tables: row i covers the frames after i, so
  // the pair (i, j) sits at [i][j - i - 1]. With n = 4 the rows have 3, 2 and 1 entries, and (1,
  // 3) is at [1][1].
  nview_manager::frame_list frames;
  nview_manager::pair_table pairs;
  std::vector<std::vector<bool>> accepted;

  // Edges must be written with i < j, since j - i - 1 is unsigned and would wrap otherwise. Inlier
  // counts go with the edges by position in the list, not by frame index.
  graph_case(std::uint64_t n, const edge_list& edges, const std::vector<std::uint64_t>& inliers = {}) {
    for (std::uint64_t k = 0; k < n; ++k) frames.push_back(std::make_shared<image_frame>(k));
    // The bound is i + 1 < n because n - 1 would wrap for n = 0; this way zero frames or one frame
    // give empty tables.
    for (std::uint64_t i = 0; i + 1 < n; ++i) {
      pairs.emplace_back();
      accepted.emplace_back(n - 1 - i, false);
      for (std::uint64_t j = i + 1; j < n; ++j)
        pairs[i].push_back(std::make_shared<image_pair>(frames[i], frames[j]));
    }
    for (std::size_t e = 0; e < edges.size(); ++e) {
      const auto [i, j] = edges[e];
      accepted[i][j - i - 1] = true;
      pairs[i][j - i - 1]->inlier_count = e < inliers.size() ? inliers[e] : 20;
    }
  }
  std::unique_ptr<nview_manager> manager() const {
    return std::make_unique<nview_manager>(frames, pairs, accepted);
  }
};

// A reference is the vertex whose farthest vertex is nearest; ties go to the smaller sum of
// distances, then to the lower index. In the last row vertices 1 and 2 both have extent 2, but
// their distances sum to 1+1+2+2 = 6 and 2+1+1+1 = 5, so 2 wins. In the chain of four, 1 and 2 tie
// on the sum as well (4 each), which leaves the index to decide.
TEST(ViewGraph, ReferenceFramesAreTheCentresOfTheirComponents) {
  struct row {
    std::uint64_t n;
    edge_list edges;
    std::uint64_t reference;
  };
  const std::vector<row> rows = {
      {1, {}, 0},
      {3, {{0, 1}, {1, 2}}, 1},
      {4, {{0, 1}, {1, 2}, {2, 3}}, 1},  // two centres, the lower index wins
      {5, {{0, 3}, {1, 3}, {2, 3}, {3, 4}}, 3},
      {5, {{0, 1}, {1, 2}, {2, 3}, {2, 4}}, 2},  // extents 2 for 1 and 2; 2 has the smaller sum
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.n);
    const auto m = graph_case(r.n, r.edges).manager();
    ASSERT_EQ(1u, m->number_of_components());
    // Each row is a single connected component, so local vertex numbers and frame numbers coincide
    // and one expected value serves both checks.
    EXPECT_EQ(r.reference, nview_manager::component_reference_vertex(m->get_component_graph(0)));
    EXPECT_EQ(r.reference, m->component_references[0]);
  }
}

TEST(ViewGraph, ComponentsAndTheirQueries) {
  // {0, 2, 4}, {1, 3} and {5}.
  const auto m = graph_case(6, {{0, 2}, {2, 4}, {1, 3}}).manager();
  ASSERT_EQ(3u, m->number_of_components());
  // Components are numbered by their lowest frame: frame 0 opens component 0, frame 1 opens
  // component 1, and frame 5, which has no edge, gets component 2.
  const std::uint64_t expected[6] = {0, 1, 0, 1, 0, 2};
  for (std::uint64_t f = 0; f < 6; ++f) EXPECT_EQ(expected[f], m->component_of(f));
  EXPECT_EQ((std::vector<std::uint64_t>{3, 2, 1}), m->component_sizes);
  // The count starts at a wrong value so that the check proves the call sets it; it is purely an
  // output, not the capacity of the array.
  std::uint64_t indices[6], count = 9;
  m->frames_in_component(0, count, indices);
  ASSERT_EQ(3u, count);
  EXPECT_EQ(2u, indices[1]);
  EXPECT_EQ(4u, indices[2]);
  // The reference is stored as a vertex number within the component, not as a frame number;
  // local_to_global turns 1 into frame 2.
  EXPECT_EQ(1u, m->component_references[0]);  // frame 2, the middle of 0-2-4

  // An index no frame carries: count 0, nothing written.
  std::fill(indices, indices + 6, 77u);
  // The count still holds 3 from the call before, so a query that merely returned early would fail
  // here.
  m->frames_in_component(3, count, indices);
  EXPECT_EQ(0u, count);
  EXPECT_EQ(77u, indices[0]);

  const view_graph_type& last = m->get_component_graph(2);
  ASSERT_EQ(1u, boost::num_vertices(last));
  EXPECT_EQ(5u, last.local_to_global(0));
  const view_graph_type& first = m->get_component_graph(0);
  EXPECT_EQ(2u, boost::num_edges(first));
  EXPECT_EQ(4u, first.local_to_global(2));
  // What is thrown is a plain string literal, so a handler for std::exception would not catch it.
  try {
    m->get_component_graph(3);
    ADD_FAILURE() << "no exception";
  } catch (const char* text) {
    EXPECT_STREQ("nview_manager::get_component_graph(): component index is too large.", text);
  }
}

TEST(ViewGraph, AGraphWithoutEdgesHasOneComponentPerFrame) {
  const auto m = graph_case(4, {}).manager();
  ASSERT_EQ(4u, m->number_of_components());
  for (std::uint64_t c = 0; c < 4; ++c) {
    std::uint64_t indices[4], count = 0;
    m->frames_in_component(c, count, indices);
    ASSERT_EQ(1u, count);
    EXPECT_EQ(c, indices[0]);
  }
  const auto empty = graph_case(0, {}).manager();
  EXPECT_EQ(0u, empty->number_of_components());
  graph_case bad(3, {});
  // Three frames need two rows of acceptance bits; with one left the tables disagree and the
  // constructor has to refuse them.
  bad.accepted.pop_back();
  EXPECT_THROW(bad.manager(), std::invalid_argument);
}

// A projective homography per frame (common coordinates to the frame), and the pairwise table
// H_ij = H_i o H_j^-1 of the pairs (i, j).
std::vector<h_matrix_2d> frame_homographies(std::uint64_t n) {
  std::vector<h_matrix_2d> h;
  for (std::uint64_t k = 0; k < n; ++k) {
    // Rotation, scale, shift and perspective all grow with k, so no two frames share a map and a
    // mixed-up index shows. Frame 0 is the identity; frame 3 has angle 0.3, scale 1.15 and shift
    // (30, -21).
    const double a = 0.1 * double(k), s = 1 + 0.05 * double(k);
    const double m[9] = {s * std::cos(a), -s * std::sin(a), 10.0 * double(k),
                         s * std::sin(a), s * std::cos(a),  -7.0 * double(k),
                         1e-4 * double(k), -2e-4 * double(k), 1};
    h.emplace_back();
    h.back().from_parameters(7, m);
  }
  return h;
}

std::vector<std::vector<h_matrix_2d>> pairwise_of(const std::vector<h_matrix_2d>& h) {
  // Needs at least one homography, since size() - 1 is unsigned. The last frame has no row because
  // no frame follows it.
  std::vector<std::vector<h_matrix_2d>> table(h.size() - 1);
  for (std::uint64_t i = 0; i + 1 < h.size(); ++i)
    for (std::uint64_t j = i + 1; j < h.size(); ++j) {
      // Both helpers take their output first. The composition applies its last argument first: a
      // point of frame j goes to common coordinates through the inverse, then into frame i.
      h_matrix_2d inverse(h[j]), out;
      h_matrix_2d::inverse(inverse, h[j]);
      table[i].push_back(compose_h_matrix_2d(out, h[i], inverse));
    }
  return table;
}

// Compares where points land instead of the parameters, because a homography is only defined up to
// a common factor. The tolerance is relative with a floor: a coordinate of 300 may differ by about
// 3e-5, one of 0 by 1e-7.
void expect_same_map(const h_matrix_2d& a, const h_matrix_2d& b) {
  for (const auto& p : {std::pair{0.0, 0.0}, {300.0, 40.0}, {-50.0, 220.0}}) {
    const double in[2] = {p.first, p.second};
    double qa[2], qb[2];
    a(in, qa);
    b(in, qb);
    EXPECT_NEAR(qa[0], qb[0], 1e-7 * (1 + std::fabs(qa[0])));
    EXPECT_NEAR(qa[1], qb[1], 1e-7 * (1 + std::fabs(qa[1])));
  }
}

TEST(ViewGraph, ChainedHomographiesAreRelativeToTheReference) {
  // A chain 0-1-2-3 (reference 1) and a separate pair 4-5 (reference 4).
  const std::vector<h_matrix_2d> truth = frame_homographies(6);
  const graph_case g(6, {{0, 1}, {1, 2}, {2, 3}, {4, 5}});
  const auto m = g.manager();
  std::vector<h_matrix_2d> motions;
  // The table holds all 15 pairs of the six frames, though only the four accepted edges may link
  // frames; each component is chained from its own reference.
  nview_manager::compute_motion(*m, motions, pairwise_of(truth), h_matrix_2d(7));
  ASSERT_EQ(6u, motions.size());
  for (std::uint64_t k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    // Both references are ties settled by the lower index: 1 against 2 in the chain, 4 against 5
    // in the pair.
    const std::uint64_t ref = k < 4 ? 1 : 4;
    h_matrix_2d inverse(truth[ref]), expected;
    h_matrix_2d::inverse(inverse, truth[ref]);
    compose_h_matrix_2d(expected, truth[k], inverse);  // reference pixels onto frame k
    expect_same_map(expected, motions[k]);
  }
  std::vector<std::vector<h_matrix_2d>> short_rows = pairwise_of(truth);
  // Row 2 loses its entry for (2, 5), which is not an accepted edge. The call must still refuse,
  // so the shape of the whole table is checked and not just the entries the chains use.
  short_rows[2].pop_back();
  try {
    nview_manager::compute_motion(*m, motions, short_rows, h_matrix_2d(7));
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ("nview_manager::compute_motion(): input does not match", e.what());
  }
}

TEST(ViewGraph, WhereChainsDifferThePathWithMostInliersWins) {
  // Triangle 0-1-2 (reference 0): 0-1 and 1-2 with 100 inliers, 0-2 with 10 and a wrong
  // homography. Frame 2 is reached through frame 1.
  const std::vector<h_matrix_2d> truth = frame_homographies(3);
  std::vector<std::vector<h_matrix_2d>> table = pairwise_of(truth);
  // Row 0 begins with the pair (0, 1), so [0][1] is the pair (0, 2).
  table[0][1].params[2] += 50;
  const auto m = graph_case(3, {{0, 1}, {1, 2}, {0, 2}}, {100, 100, 10}).manager();
  // In a triangle every vertex has extent 1 and sum 2, so the lowest index becomes the reference;
  // the expected motions below rely on that.
  ASSERT_EQ(0u, m->component_references[0]);
  std::vector<h_matrix_2d> motions;
  nview_manager::compute_motion(*m, motions, table, h_matrix_2d(7));
  h_matrix_2d inverse(truth[0]), expected;
  h_matrix_2d::inverse(inverse, truth[0]);
  compose_h_matrix_2d(expected, truth[2], inverse);
  expect_same_map(expected, motions[2]);
  // With the direct pair the stronger one, frame 2 takes its (wrong) homography.
  const auto direct = graph_case(3, {{0, 1}, {1, 2}, {0, 2}}, {10, 10, 100}).manager();
  nview_manager::compute_motion(*direct, motions, table, h_matrix_2d(7));
  // The table entry maps frame 2 onto frame 0, while a motion maps the reference onto its frame,
  // so the expected value is the inverse of the entry.
  h_matrix_2d wrong(table[0][1]);
  h_matrix_2d::inverse(wrong, table[0][1]);
  expect_same_map(wrong, motions[2]);
}

TEST(ViewGraph, ChainedRotationsCarryCommonDirectionsIntoEachCamera) {
  // Cameras C_k (common directions into camera k), pairs R_ij = C_i C_j^T with their cameras.
  const double vectors[4][3] = {{0, 0.1, 0}, {0.05, 0.4, -0.02}, {-0.03, 0.75, 0.01}, {0.1, 1.1, 0}};
  std::vector<std::array<double, 9>> c(4);
  for (int k = 0; k < 4; ++k) rodrigues(vectors[k], c[k].data());
  std::vector<std::vector<pairwise_rotation>> table(3);
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 4; ++j) {
      double ct[9], r[9];
      // The transpose of a rotation is its inverse, so the product takes directions from camera j
      // to the common ones and on into camera i.
      matrix3x3_transpose(c[j].data(), ct);
      matrix3x3_multiply(c[i].data(), ct, r);
      camera_parameters a, b;
      // Every frame has its own focal length, 700 to 730, so the checks below can tell whose
      // camera a motion received.
      a.fx = a.fy = 700 + 10.0 * i;
      b.fx = b.fy = 700 + 10.0 * j;
      table[i].emplace_back(a, b, r);
    }
  const auto m = graph_case(4, {{0, 1}, {1, 2}, {2, 3}}).manager();  // reference 1
  std::vector<camera_pose> motions;
  camera_pose initial;
  // An impossible focal length marks the initial motion: a frame linked to others must have it
  // replaced, a lone frame must keep it.
  initial.camera.fx = -1;
  nview_manager::compute_motion(*m, motions, table, initial);
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    double ct[9], expected[9];
    matrix3x3_transpose(c[1].data(), ct);
    matrix3x3_multiply(c[k].data(), ct, expected);
    for (int e = 0; e < 9; ++e) EXPECT_NEAR(expected[e], motions[k].rotation[e], 1e-12);
    EXPECT_EQ(700 + 10.0 * k, motions[k].camera.fx);
  }
  // A frame alone keeps the initial motion.
  const auto alone = graph_case(4, {{0, 1}, {1, 2}}).manager();
  // The motions are reused on purpose: entry 3 held 730 from the first call, so reading -1 shows
  // that it was set afresh.
  nview_manager::compute_motion(*alone, motions, table, initial);
  EXPECT_EQ(-1, motions[3].camera.fx);
  EXPECT_EQ(1, motions[3].rotation[0]);
}

TEST(ViewGraph, ComponentWithMotionGathersFramesRowsAndMotions) {
  const graph_case g(5, {{0, 2}, {2, 4}, {0, 4}, {1, 3}});
  const auto m = g.manager();
  std::vector<h_matrix_2d> motions = frame_homographies(5);
  component_motion<h_matrix_2d> out;
  nview_manager::component_with_motion<h_matrix_2d>(*m, 0, motions, out);
  EXPECT_EQ((std::vector<std::uint64_t>{0, 2, 4}), out.frame_indices);
  ASSERT_EQ(3u, out.frames.size());
  EXPECT_EQ(g.frames[4], out.frames[2]);
  ASSERT_EQ(2u, out.edge_rows.size());
  // The rows are triangular again, but over the component's own vertices 0, 1, 2 (frames 0, 2, 4):
  // row 0 stands for (0, 2) and (0, 4), row 1 for (2, 4).
  EXPECT_EQ((std::vector<bool>{true, true}), out.edge_rows[0]);
  EXPECT_EQ((std::vector<bool>{true}), out.edge_rows[1]);
  EXPECT_EQ(0u, out.reference);
  // The motions are gathered in the order of frame_indices, so entry 1 belongs to frame 2.
  EXPECT_EQ(motions[2].params[2], out.motions[1].params[2]);

  component_motion<h_matrix_2d> pair;
  nview_manager::component_with_motion<h_matrix_2d>(*m, 1, motions, pair);
  EXPECT_EQ((std::vector<std::uint64_t>{1, 3}), pair.frame_indices);

  // Passes only the first count motions, so that a list shorter than the frames can be tried
  // without building another.
  const auto expect_text = [&](std::uint64_t component, std::uint64_t count, const char* text) {
    try {
      nview_manager::component_with_motion<h_matrix_2d>(
          *m, component, std::span<const h_matrix_2d>(motions.data(), count), out);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(text, e.what());
    }
  };
  expect_text(2, 5, "nview_manager::component_with_motion(): component index is too large.");
  expect_text(0, 4,
              "nview_manager::number_of_components(): the size of input motions does not match "
              "the size of frames.");
}

}  // namespace
}  // namespace panora
