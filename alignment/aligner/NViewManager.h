// `nview_manager`: the view graph of an alignment. One vertex per frame and one edge of weight
// 1 per accepted pair; its connected components, each a child sub-graph (in component order,
// the frames of a component in increasing order), with each component's reference frame, the
// centre of the component by hop counts. It chains the pairwise motions of the accepted pairs
// into one motion per frame and hands out the records the group solvers take.
//
// Motions map the group's common coordinates into a frame: a homography from the reference
// frame's pixels to the frame's pixels, a camera pose whose rotation carries common directions
// into the camera's. A pairwise homography maps frame j's pixels onto frame i's (i < j); a
// pairwise rotation carries rays of camera j into rays of camera i.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/subgraph.hpp>

#include "alignment/aligner/CameraParameters.h"
#include "alignment/aligner/ImageFrame.h"
#include "alignment/aligner/ImagePair.h"
#include "alignment/geometry/HMatrix2d.h"

namespace panora {

using view_graph_base =
    boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS,
                          boost::property<boost::vertex_index_t, std::size_t>,
                          boost::property<boost::edge_index_t, std::size_t,
                                          boost::property<boost::edge_weight_t, float>>>;
// The view graph and, as its children, the component graphs (local vertex k = the component's
// k-th frame).
using view_graph_type = boost::subgraph<view_graph_base>;

// One component with its motions, as the group solvers take it.
template <class Motion> struct component_motion {
  std::vector<std::shared_ptr<image_frame>> frames;  // in the manager's order
  std::vector<std::uint64_t> frame_indices;
  // Row r holds, for every later frame s of the component, the acceptance bit of the pair
  // (frame r, frame s) at position s - r - 1; one row fewer than frames.
  std::vector<std::vector<bool>> edge_rows;
  std::vector<Motion> motions;
  std::uint64_t reference = 0;  // position of the reference frame in the component
};

class nview_manager {
public:
  using frame_list = std::vector<std::shared_ptr<image_frame>>;
  using pair_table = std::vector<std::vector<std::shared_ptr<image_pair>>>;

  // The graph of the frames over the accepted pairs (bit j - i - 1 of row i for pair (i, j)).
  // The pairs table gives the inlier counts that weigh the chaining; it may be empty (every
  // pair then weighs the same). An acceptance table or a non-empty pairs table whose shape
  // does not match the frames throws std::invalid_argument.
  nview_manager(const frame_list& frames, const pair_table& pairs,
                const std::vector<std::vector<bool>>& accepted);
  nview_manager(const nview_manager&) = delete;
  nview_manager& operator=(const nview_manager&) = delete;

  std::uint64_t number_of_components() const { return component_count; }
  std::uint64_t component_of(std::uint64_t frame) const { return frame_component[frame]; }
  // count = the number of frames of the component, their indices in increasing order written
  // to indices (room for every frame); an index no frame carries gives 0 and writes nothing.
  void frames_in_component(std::uint64_t component, std::uint64_t& count,
                           std::uint64_t* indices) const;
  // The index-th component graph; an index not below the count throws the character string
  // "nview_manager::get_component_graph(): component index is too large.".
  view_graph_type& get_component_graph(std::uint64_t index);
  const view_graph_type& get_component_graph(std::uint64_t index) const;

  // The local index of a component's reference frame: the vertex whose largest shortest-path
  // length (Johnson, 32-bit sums of the edge weights) is smallest, then the one with the
  // smallest sum of lengths, then the lowest index.
  static std::uint64_t component_reference_vertex(const view_graph_type& component);

  // One motion per frame: each component's reference takes `initial`, and every other frame
  // the motion chained to it from the reference along the shortest path whose edges weigh
  // 1 / inlier count (so the path through the pairs with the most inliers wins). A pair walked
  // from its later frame to its earlier one is applied as given, the other way inverted. A
  // camera pose takes its camera from the pair record (the reference from its first pair
  // on the tree; alone in its component it keeps initial's). Rows that do not match the frames
  // throw std::invalid_argument "nview_manager::compute_motion(): input does not match".
  static void compute_motion(const nview_manager& manager, std::vector<h_matrix_2d>& output,
                             const std::vector<std::vector<h_matrix_2d>>& pairwise,
                             const h_matrix_2d& initial);
  static void compute_motion(const nview_manager& manager, std::vector<camera_pose>& output,
                             const std::vector<std::vector<pairwise_rotation>>& pairwise,
                             const camera_pose& initial);

  // The record of one component: its frames, edge rows, their motions and its reference.
  // Throws std::invalid_argument "nview_manager::component_with_motion(): component index is
  // too large." or "nview_manager::number_of_components(): the size of input motions does
  // not match the size of frames.".
  template <class Motion>
  static void component_with_motion(const nview_manager& manager, std::uint64_t component,
                                    std::span<const Motion> motions,
                                    component_motion<Motion>& output);

  frame_list frames;
  pair_table pairs;
  std::vector<std::vector<bool>> accepted;
  view_graph_type view_graph;
  std::uint64_t component_count = 0;
  std::vector<std::uint64_t> frame_component;
  std::vector<std::uint64_t> component_sizes;
  std::vector<view_graph_type*> component_graphs;  // children of view_graph, in order
  std::vector<std::uint64_t> component_references;  // local reference index per component

private:
  void check_component_motion(std::uint64_t component, std::uint64_t motion_count) const;
  void fill_component(std::uint64_t component, std::vector<std::shared_ptr<image_frame>>& f,
                      std::vector<std::uint64_t>& indices,
                      std::vector<std::vector<bool>>& rows) const;
};

template <class Motion>
void nview_manager::component_with_motion(const nview_manager& manager, std::uint64_t component,
                                          std::span<const Motion> motions,
                                          component_motion<Motion>& output) {
  manager.check_component_motion(component, motions.size());
  manager.fill_component(component, output.frames, output.frame_indices, output.edge_rows);
  output.motions.clear();
  for (std::uint64_t f : output.frame_indices) output.motions.push_back(motions[f]);
  output.reference = manager.component_references[component];
}

}  // namespace panora
