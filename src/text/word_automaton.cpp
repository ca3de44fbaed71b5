#include "text/word_automaton.h"

#include <numeric>

WordAutomaton::WordAutomaton(const std::vector<std::string_view>& words) {
  // Sorted, equal words are side by side (each run in list order) and
  // every word comes after its prefixes.
  std::vector<uint32_t> order;
  for (size_t i = 0; i < words.size(); ++i) {
    if (!words[i].empty()) order.push_back(static_cast<uint32_t>(i));
  }
  if (order.empty()) return;
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return words[a] < words[b]; });

  // The trie, one node per distinct prefix, each node made when the first
  // word holding its prefix is added. In sorted order a node's children are
  // made in increasing order of their byte, the first of them right after
  // it, and a word that differs from the one before ends at a new node, so
  // nodes that end words come in the order of the sorted words.
  std::vector<uint32_t> word_node(order.size());
  {
    std::vector<uint32_t> parent = {0};
    std::vector<unsigned char> byte = {0};
    std::vector<uint32_t> path = {0};  // path[d]: the node of the last word's first d bytes.
    std::string_view last;
    for (size_t i = 0; i < order.size(); ++i) {
      const std::string_view word = words[order[i]];
      size_t common = 0;
      while (common < word.size() && common < last.size() && word[common] == last[common]) {
        ++common;
      }
      path.resize(common + 1);
      for (size_t d = common; d < word.size(); ++d) {
        parent.push_back(path.back());
        byte.push_back(static_cast<unsigned char>(word[d]));
        path.push_back(static_cast<uint32_t>(parent.size() - 1));
      }
      word_node[i] = path.back();
      last = word;
    }
    edge_begin_.assign(parent.size() + 1, 0);
    for (size_t n = 1; n < parent.size(); ++n) ++edge_begin_[parent[n] + 1];
    std::partial_sum(edge_begin_.begin(), edge_begin_.end(), edge_begin_.begin());
    edge_byte_.resize(parent.size() - 1);
    edge_to_.resize(parent.size() - 1);
    std::vector<uint32_t> next(edge_begin_.begin(), edge_begin_.end() - 1);
    for (size_t n = 1; n < parent.size(); ++n) {
      uint32_t e = next[parent[n]]++;
      edge_byte_[e] = byte[n];
      edge_to_[e] = static_cast<uint32_t>(n);
    }
  }
  const size_t nodes = edge_begin_.size() - 1;
  only_child_.assign(nodes, kNoChild);
  for (size_t n = 0; n < nodes; ++n) {
    const uint32_t children = edge_begin_[n + 1] - edge_begin_[n];
    if (children > 1) only_child_[n] = kManyChildren;
    if (children == 1) only_child_[n] = edge_byte_[edge_begin_[n]];
  }
  root_.assign(256, 0);
  for (uint32_t e = edge_begin_[0]; e < edge_begin_[1]; ++e) root_[edge_byte_[e]] = edge_to_[e];

  word_begin_.assign(nodes + 1, 0);
  for (uint32_t node : word_node) ++word_begin_[node + 1];
  std::partial_sum(word_begin_.begin(), word_begin_.end(), word_begin_.begin());
  word_list_ = std::move(order);

  // Fallback links, shallower nodes first: the suffix of a child is found
  // by stepping from its parent's suffix.
  fail_.assign(nodes, 0);
  depth_.assign(nodes, 0);
  report_.assign(nodes, 0);
  starts_before_.assign(256, 0);
  std::vector<uint32_t> queue = {0};
  queue.reserve(nodes);
  for (size_t head = 0; head < queue.size(); ++head) {
    const uint32_t node = queue[head];
    for (uint32_t e = edge_begin_[node]; e < edge_begin_[node + 1]; ++e) {
      const uint32_t child = edge_to_[e];
      if (node != 0) fail_[child] = Step(fail_[node], edge_byte_[e]);
      depth_[child] = depth_[node] + 1;
      // Some word holds this byte at offset depth_[node].
      uint32_t& before = starts_before_[edge_byte_[e]];
      before = std::max(before, depth_[node]);
      const bool ends_word = word_begin_[child] != word_begin_[child + 1];
      report_[child] = ends_word ? child : report_[fail_[child]];
      queue.push_back(child);
    }
  }

  prefix_bits_.assign(65536 / 64, 0);
  auto set = [&](unsigned v) { prefix_bits_[v / 64] |= uint64_t{1} << (v % 64); };
  for (uint32_t e = edge_begin_[0]; e < edge_begin_[1]; ++e) {
    const unsigned first = edge_byte_[e];
    const uint32_t node = edge_to_[e];
    if (report_[node] == node) {
      for (unsigned second = 0; second < 256; ++second) set(first << 8 | second);
    }
    for (uint32_t f = edge_begin_[node]; f < edge_begin_[node + 1]; ++f) {
      set(first << 8 | edge_byte_[f]);
    }
  }
}

uint32_t WordAutomaton::Step(uint32_t node, unsigned char b) const {
  for (; node != 0; node = fail_[node]) {
    if (uint32_t next = Child(node, b)) return next;
  }
  return root_[b];
}

size_t WordAutomaton::MemoryBytes() const {
  auto bytes = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
  return bytes(edge_begin_) + bytes(edge_byte_) + bytes(edge_to_) + bytes(only_child_) +
         bytes(root_) + bytes(fail_) + bytes(depth_) + bytes(report_) + bytes(starts_before_) +
         bytes(word_begin_) + bytes(word_list_) + bytes(prefix_bits_);
}
