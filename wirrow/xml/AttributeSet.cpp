/*
 * Keeps an element's attributes in a sorted vector, so that insert and find share one binary
 * search and a repeated name overwrites its value. Sets share the vector through a shared_ptr, and
 * insert clones it first if another holder exists.
 */
#include <cstring>

#include "wirrow/xml/XmlParser.h"

namespace talvo {
namespace {

// Name order: length first, then bytes as unsigned values.
bool nameLess(const byte_range_t& a, const byte_range_t& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    // Same-sized names reach memcmp only when not empty, which keeps null pointers of default
    // ranges out of it.
    return a.size() != 0 && std::memcmp(a.begin, b.begin, a.size()) < 0;
}

bool nameEqual(const byte_range_t& a, const byte_range_t& b) {
    return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.begin, b.begin, a.size()) == 0);
}

// The one empty block every element starts with, created once and kept until exit.
const std::shared_ptr<std::vector<attribute_set_t::pair_t>>& emptyBlock() {
    static const auto* block = new std::shared_ptr<std::vector<attribute_set_t::pair_t>>(
        std::make_shared<std::vector<attribute_set_t::pair_t>>());
    return *block;
}

}  // namespace

attribute_set_t::attribute_set_t() : block_(emptyBlock()) {}

void attribute_set_t::insert(const byte_range_t& name, const byte_range_t& value) {
    // The static pointer in emptyBlock counts as a holder, so a set still on the empty block sees
    // a count of at least 2 and never writes into it.
    if (block_.use_count() > 1) block_ = std::make_shared<std::vector<pair_t>>(*block_);
    auto it = std::lower_bound(block_->begin(), block_->end(), name,
                               [](const pair_t& p, const byte_range_t& n) { return nameLess(p.first, n); });
    if (it != block_->end() && nameEqual(it->first, name))
        it->second = value;
    else
        block_->insert(it, {name, value});
}

const byte_range_t* attribute_set_t::find(const byte_range_t& name) const {
    auto it = std::lower_bound(block_->begin(), block_->end(), name,
                               [](const pair_t& p, const byte_range_t& n) { return nameLess(p.first, n); });
    // Points into the block, so a later insert may invalidate it.
    if (it != block_->end() && nameEqual(it->first, name)) return &it->second;
    return nullptr;
}

const byte_range_t* attribute_set_t::find(const char* name) const {
    const auto* p = reinterpret_cast<const unsigned char*>(name);
    return find(byte_range_t{p, p + std::strlen(name)});
}

}  // namespace talvo
