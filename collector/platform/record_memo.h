// Records already read and verified, remembered by path for as long as the file looks exactly as
// it did before it was read (same identity, size and modification time). Record files are created
// once and never rewritten, so a reader that runs every few seconds need not parse and verify an
// unchanged file again; any other look (a replaced, edited or vanished file) reads it anew.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>

#include "collector/platform/platform.h"

namespace cv {

template <class T>
class recordMemo {
public:
    // The remembered value when the file still looks like `look`; else null.
    const T* find(const std::string& path, const platform::FileInfo& look) const {
        auto it = entries_.find(path);
        if (it == entries_.end() || !platform::same(it->second.first, look)) return nullptr;
        return &it->second.second;
    }
    // `look` must be taken before the read that gave `value`: a file replaced in between then no
    // longer matches and is read again.
    void keep(const std::string& path, const platform::FileInfo& look, T value) {
        entries_.insert_or_assign(path, std::pair<platform::FileInfo, T>(look, std::move(value)));
    }
    // What is kept for a path, however the file looks now; null when nothing is.
    T* kept(const std::string& path) {
        auto it = entries_.find(path);
        return it == entries_.end() ? nullptr : &it->second.second;
    }
    const T* kept(const std::string& path) const {
        auto it = entries_.find(path);
        return it == entries_.end() ? nullptr : &it->second.second;
    }
    const platform::FileInfo* lookOf(const std::string& path) const {
        auto it = entries_.find(path);
        return it == entries_.end() ? nullptr : &it->second.first;
    }
    // Drops what is kept for every file whose value `drop` takes.
    template <class Predicate>
    void forgetIf(Predicate drop) {
        std::erase_if(entries_, [&](const auto& kept) { return drop(kept.second.second); });
    }
    // Drops what is kept for a file that will not be read again.
    void forget(const std::string& path) { entries_.erase(path); }
    std::size_t size() const { return entries_.size(); }

private:
    std::unordered_map<std::string, std::pair<platform::FileInfo, T>> entries_;
};

}  // namespace cv
