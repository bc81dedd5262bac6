#pragma once

#include <bitset>
#include <cstddef>
#include <string>

// A screen in front of a set of names that a walk asks about millions of times (an import
// table may hold millions of entries): from a name's length and its first and last bytes, one
// bit of 65,536. A clear bit means the name is surely not in the set, with no hashing of the
// whole name; a set bit means "look it up".
class NameScreen {
   public:
    void add(const std::string& name) {
        bits_.set(slot(name));
    }
    bool mayHold(const std::string& name) const {
        return bits_.test(slot(name));
    }

   private:
    static std::size_t slot(const std::string& name) {
        if (name.empty()) {
            return 0;
        }
        const auto first = static_cast<unsigned char>(name.front());
        const auto last = static_cast<unsigned char>(name.back());
        return (name.size() * 40503u + first * 257u + last * 7919u) & 0xFFFFu;
    }
    std::bitset<65536> bits_;
};
