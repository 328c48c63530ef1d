/*
 * Splits the frames of an alignment into groups joined by accepted pairs and turns pairwise
 * motions into one motion per frame. The constructor checks the table shapes, builds the graph,
 * labels its components, creates the child graphs and then picks a reference in each; the other
 * methods read that result. compute_motion hands over to the chain_motions template, which walks a
 * shortest-path tree outward from each reference and leaves the difference between homographies
 * and camera poses to the overloads of chained and reference_motion. Pair tables share one
 * triangular layout: the entry for frames i < j sits in row i at position j - i - 1.
 */
#include "alignment/aligner/NViewManager.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include <boost/graph/connected_components.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <boost/graph/johnson_all_pairs_shortest.hpp>
#include <boost/property_map/property_map.hpp>

#include "alignment/geometry/RotationMath.h"

namespace panora {
namespace {

// Checks the triangular shape: 4 frames need rows of 3, 2 and 1 entries. With 0 or 1 frame the
// table must be empty; the test on n keeps n - 1 from wrapping round at zero.
template <class Row> bool rows_match(const std::vector<Row>& table, std::uint64_t n) {
  const std::uint64_t rows = n > 0 ? n - 1 : 0;
  if (table.size() != rows) return false;
  for (std::uint64_t i = 0; i < rows; ++i)
    if (table[i].size() != n - 1 - i) return false;
  return true;
}

// The chaining step of a homography: the child's motion from its parent's through the pair
// record h (frame j onto frame i); parent_first when the parent is frame i.
h_matrix_2d chained(const h_matrix_2d& parent, const h_matrix_2d& h, bool parent_first) {
  h_matrix_2d out;
  if (parent_first) {
    // H_j = H_ij^-1 o H_i.
    h_matrix_2d inverse(h);
    h_matrix_2d::inverse(inverse, h);
    compose_with_promotion(out, inverse, parent);
  } else {
    // H_i = H_ij o H_j.
    compose_with_promotion(out, h, parent);
  }
  return out;
}

// The child's camera comes from the pair record, never from the parent: second when the child is
// the later frame j, first when it is the earlier frame i.
camera_pose chained(const camera_pose& parent, const pairwise_rotation& p, bool parent_first) {
  camera_pose out;
  if (parent_first) {
    // M_j = R^T M_i.
    double rt[9];
    matrix3x3_transpose(p.rotation, rt);
    matrix3x3_multiply(rt, parent.rotation, out.rotation);
    out.camera = p.second;
  } else {
    // M_i = R M_j.
    matrix3x3_multiply(p.rotation, parent.rotation, out.rotation);
    out.camera = p.first;
  }
  return out;
}

// A homography carries no camera, so the pair is ignored; the overload exists so that
// chain_motions can make the same call for both motion types.
h_matrix_2d reference_motion(const h_matrix_2d& initial, const h_matrix_2d*, bool) { return initial; }

camera_pose reference_motion(const camera_pose& initial, const pairwise_rotation* first_pair,
                             bool reference_first) {
  camera_pose out = initial;
  if (first_pair) out.camera = reference_first ? first_pair->first : first_pair->second;
  return out;
}

// Builds the motions in a local vector and swaps it into output at the end, so a throw on the way
// leaves output as it was.
template <class Motion, class Pairwise>
void chain_motions(const nview_manager& m, std::vector<Motion>& output,
                   const std::vector<std::vector<Pairwise>>& pairwise, const Motion& initial) {
  const std::uint64_t n = m.frames.size();
  if (!rows_match(pairwise, n))
    throw std::invalid_argument("nview_manager::compute_motion(): input does not match");
  const view_graph_type& g = m.view_graph;
  // Edge weights by edge index: 1 / inlier count of the pair.
  std::vector<double> weight(boost::num_edges(g), 1.0);
  const auto edge_ids = boost::get(boost::edge_index, g);
  for (auto [e, end] = boost::edges(g); e != end; ++e) {
    // An undirected edge may report its ends in either order, while the tables hold only i < j.
    // The pair (2, 5) is read from row 2, position 2.
    std::uint64_t i = boost::source(*e, g), j = boost::target(*e, g);
    if (i > j) std::swap(i, j);
    const std::uint64_t count =
        m.pairs.empty() || !m.pairs[i][j - i - 1] ? 0 : m.pairs[i][j - i - 1]->inlier_count;
    // A missing record or a zero count weighs 1, as much as a single inlier. Two hops of 100
    // inliers cost 0.02 and beat a direct pair of 20 inliers at 0.05. Weights must stay positive:
    // Dijkstra forbids negative ones, and the parent-first order below needs them above zero.
    weight[boost::get(edge_ids, *e)] = count > 0 ? 1.0 / double(count) : 1.0;
  }
  std::vector<Motion> out(n, initial);
  std::vector<std::uint64_t> predecessor(n);
  std::vector<double> distance(n);
  std::vector<std::uint64_t> members(n);
  for (std::uint64_t c = 0; c < m.component_count; ++c) {
    std::uint64_t count = 0;
    m.frames_in_component(c, count, members.data());
    if (count == 0) continue;
    // component_references holds a position within the component; members turns it into a frame
    // index.
    const std::uint64_t root = members[m.component_references[c]];
    // The search runs on the whole graph and resets both maps on each call. Frames of other
    // components are unreachable from root, and their entries are not read in this pass.
    boost::dijkstra_shortest_paths(
        g, root,
        boost::weight_map(boost::make_iterator_property_map(weight.begin(), edge_ids))
            .predecessor_map(boost::make_iterator_property_map(
                predecessor.begin(), boost::get(boost::vertex_index, g)))
            .distance_map(boost::make_iterator_property_map(distance.begin(),
                                                            boost::get(boost::vertex_index, g))));
    std::vector<std::uint64_t> order(members.begin(), members.begin() + count);
    std::stable_sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
      return distance[a] < distance[b];
    });
    const Pairwise* first_pair = nullptr;
    bool reference_first = false;
    // Finds the lowest-numbered frame whose tree parent is the root, to supply the reference's
    // camera. With root 3 and v 1 the record is pairwise[1][1] and the root is its later frame, so
    // its second camera is taken. A component of one frame leaves first_pair null.
    for (std::uint64_t k = 0; k < count && !first_pair; ++k) {
      const std::uint64_t v = members[k];
      // Dijkstra makes the root its own predecessor, so it has to be skipped explicitly.
      if (v == root || predecessor[v] != root) continue;
      reference_first = root < v;
      first_pair = reference_first ? &pairwise[root][v - root - 1] : &pairwise[v][root - v - 1];
    }
    out[root] = reference_motion(initial, first_pair, reference_first);
    // Parents lie strictly nearer the root (every weight is positive), so they come first.
    for (std::uint64_t v : order) {
      if (v == root) continue;
      const std::uint64_t p = predecessor[v];
      const std::uint64_t i = std::min(p, v), j = std::max(p, v);
      out[v] = chained(out[p], pairwise[i][j - i - 1], p == i);
    }
  }
  output.swap(out);
}

}  // namespace

nview_manager::nview_manager(const frame_list& frame_records, const pair_table& pair_records,
                             const std::vector<std::vector<bool>>& accepted_pairs)
    : frames(frame_records), pairs(pair_records), accepted(accepted_pairs),
      view_graph(frame_records.size()) {
  const std::uint64_t n = frames.size();
  if (!rows_match(accepted, n) || (!pairs.empty() && !rows_match(pairs, n)))
    throw std::invalid_argument(
        "nview_manager::nview_manager(): the pair tables do not match the frames");
  // Edges go into the root graph before any child exists; a child then picks up the edges between
  // its frames as they are added to it.
  for (std::uint64_t i = 0; i + 1 < n; ++i)
    for (std::uint64_t k = i + 1; k < n; ++k)
      if (accepted[i][k - i - 1]) boost::add_edge(i, k, view_graph);
  // These unit weights serve component_reference_vertex; chain_motions builds separate weights
  // from the inlier counts.
  for (auto [e, end] = boost::edges(view_graph); e != end; ++e)
    boost::put(boost::edge_weight, view_graph, *e, 1.0f);

  std::vector<std::size_t> component(n, 0);
  // Components are numbered in the order of their lowest frame: accepted pairs (0, 2) and (1, 3)
  // give frame_component 0, 1, 0, 1. A frame without accepted pairs forms a component of its own.
  component_count =
      n == 0 ? 0
             : std::uint64_t(boost::connected_components(
                   view_graph, boost::make_iterator_property_map(
                                   component.begin(), boost::get(boost::vertex_index, view_graph))));
  frame_component.assign(component.begin(), component.end());
  component_sizes.assign(component_count, 0);
  for (std::uint64_t c : frame_component) ++component_sizes[c];
  std::vector<std::uint64_t> members(n);
  for (std::uint64_t c = 0; c < component_count; ++c) {
    std::uint64_t count = 0;
    frames_in_component(c, count, members.data());
    view_graph_type& child = view_graph.create_subgraph();
    // Adding the frames in increasing order makes local vertex k the k-th entry of members, which
    // chain_motions relies on to translate a reference.
    for (std::uint64_t k = 0; k < count; ++k) boost::add_vertex(members[k], child);
    component_graphs.push_back(&child);
  }
  for (const view_graph_type* child : component_graphs)
    component_references.push_back(component_reference_vertex(*child));
}

void nview_manager::frames_in_component(std::uint64_t component, std::uint64_t& count,
                                        std::uint64_t* indices) const {
  // The scan follows frame order, so the indices come out increasing; fill_component needs that to
  // form k - i - 1 without wrapping.
  count = 0;
  for (std::uint64_t f = 0; f < frame_component.size(); ++f)
    if (frame_component[f] == component) indices[count++] = f;
}

view_graph_type& nview_manager::get_component_graph(std::uint64_t index) {
  if (index >= component_count)
    throw "nview_manager::get_component_graph(): component index is too large.";
  // Children are kept in creation order, which is component order, so stepping index times reaches
  // the right one.
  auto [child, end] = view_graph.children();
  for (std::uint64_t k = 0; k < index; ++k) ++child;
  return *child;
}

// Shares the lookup of the other overload; the cast does no harm because that overload modifies
// nothing.
const view_graph_type& nview_manager::get_component_graph(std::uint64_t index) const {
  return const_cast<nview_manager*>(this)->get_component_graph(index);
}

// GCC 12 reports Boost's optional edge iterators inside Johnson's algorithm as maybe
// uninitialised; they are not. (Clang has no such warning.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Keeps an n by n distance matrix, so memory grows with the square of the component's size. In a
// chain 0-1-2-3 the largest distances are 3, 2, 2, 3 and the sums 6, 4, 4, 6, so vertex 1 is
// chosen.
std::uint64_t nview_manager::component_reference_vertex(const view_graph_type& component) {
  const std::uint64_t n = boost::num_vertices(component);
  if (n <= 1) return 0;
  std::vector<std::vector<float>> d(n, std::vector<float>(n, 0.0f));
  boost::johnson_all_pairs_shortest_paths(
      component, d,
      boost::weight_map(boost::get(boost::edge_weight, component))
          .distance_inf(std::numeric_limits<float>::max())
          .distance_zero(0.0f));
  std::uint64_t best = 0;
  float best_extent = 0, best_sum = 0;
  for (std::uint64_t j = 0; j < n; ++j) {
    float sum = 0, extent = 0;
    for (std::uint64_t k = 0; k < n; ++k) {
      sum += d[j][k];
      extent = std::max(extent, d[j][k]);
    }
    // Vertex 0 seeds the best values; the strict comparisons leave a full tie with the lower
    // index.
    if (j == 0 || extent < best_extent || (extent == best_extent && sum < best_sum)) {
      best = j;
      best_extent = extent;
      best_sum = sum;
    }
  }
  return best;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

void nview_manager::compute_motion(const nview_manager& manager, std::vector<h_matrix_2d>& output,
                                   const std::vector<std::vector<h_matrix_2d>>& pairwise,
                                   const h_matrix_2d& initial) {
  chain_motions(manager, output, pairwise, initial);
}

void nview_manager::compute_motion(const nview_manager& manager, std::vector<camera_pose>& output,
                                   const std::vector<std::vector<pairwise_rotation>>& pairwise,
                                   const camera_pose& initial) {
  chain_motions(manager, output, pairwise, initial);
}

// component_with_motion runs this before writing its output, so a refused call leaves the output
// untouched and motions can then be indexed by any frame index.
void nview_manager::check_component_motion(std::uint64_t component,
                                           std::uint64_t motion_count) const {
  if (component >= component_count)
    throw std::invalid_argument(
        "nview_manager::component_with_motion(): component index is too large.");
  if (motion_count != frames.size())
    throw std::invalid_argument(
        "nview_manager::number_of_components(): the size of input motions does not match the "
        "size of frames.");
}

void nview_manager::fill_component(std::uint64_t component,
                                   std::vector<std::shared_ptr<image_frame>>& f,
                                   std::vector<std::uint64_t>& indices,
                                   std::vector<std::vector<bool>>& rows) const {
  std::vector<std::uint64_t> members(frame_component.size());
  std::uint64_t count = 0;
  frames_in_component(component, count, members.data());
  indices.assign(members.begin(), members.begin() + count);
  f.clear();
  for (std::uint64_t k : indices) f.push_back(frames[k]);
  rows.assign(count > 0 ? count - 1 : 0, {});
  // r and s are positions in the component, while accepted is indexed by frame. For frames 1, 4
  // and 6, row 0 takes accepted[1][2] and accepted[1][4], and row 1 takes accepted[4][1].
  for (std::uint64_t r = 0; r + 1 < count; ++r)
    for (std::uint64_t s = r + 1; s < count; ++s) {
      const std::uint64_t i = indices[r], k = indices[s];
      rows[r].push_back(accepted[i][k - i - 1]);
    }
}

}  // namespace panora
