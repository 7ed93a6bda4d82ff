// The fuzzer's coverage of a child process, brought back to the parent. A target that runs each
// input in a child (so that an input may kill it) would otherwise guide the fuzzer by the parent's
// few lines alone: the child's hits land in its own copy of the coverage counters. The counters
// are the compiler's sections named __sancov_cntrs, one in each instrumented object loaded (the
// program and its shared libraries), found once from the objects' own section tables. The child
// copies them into memory shared with the parent before it ends; the parent takes the larger of
// each pair of counters into its own before the fuzzer reads them.
#pragma once

#include <elf.h>
#include <link.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace fuzz {

class ForkedCoverage {
  public:
    // Finds the counters of every object loaded now: call it after the last library is loaded.
    ForkedCoverage() {
        dl_iterate_phdr(&ForkedCoverage::addObject, this);
        std::size_t total = 0;
        for (const Region& r : regions_) {
            total += r.size;
        }
        if (total != 0) {
            void* shared =
                mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
            shared_ = shared == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(shared);
        }
        size_ = shared_ == nullptr ? 0 : total;
    }
    ForkedCoverage(const ForkedCoverage&) = delete;
    ForkedCoverage& operator=(const ForkedCoverage&) = delete;

    // In the parent, before the fork: no child has reported yet.
    void clear() const {
        if (size_ != 0) {
            std::memset(shared_, 0, size_);
        }
    }
    // In the child, as it ends.
    void report() const {
        if (size_ == 0) {
            return;
        }
        std::size_t at = 0;
        for (const Region& r : regions_) {
            std::memcpy(shared_ + at, r.counters, r.size);
            at += r.size;
        }
    }
    // In the parent, once the child has ended.
    void takeUp() const {
        if (size_ == 0) {
            return;
        }
        std::size_t at = 0;
        for (const Region& r : regions_) {
            for (std::size_t i = 0; i < r.size; ++i) {
                r.counters[i] = std::max(r.counters[i], shared_[at + i]);
            }
            at += r.size;
        }
    }
    std::size_t counters() const { return size_; }

  private:
    struct Region {
        std::uint8_t* counters;
        std::size_t size;
    };

    static int addObject(dl_phdr_info* info, std::size_t, void* self) {
        const std::string file = info->dlpi_name != nullptr && *info->dlpi_name != '\0'
                                     ? info->dlpi_name
                                     : "/proc/self/exe";
        static_cast<ForkedCoverage*>(self)->addCounters(file, info->dlpi_addr);
        return 0;
    }

    // The counter sections of one object file, placed where the object is loaded.
    void addCounters(const std::string& file, ElfW(Addr) base) {
        std::ifstream in(file, std::ios::binary);
        ElfW(Ehdr) header{};
        if (!in.read(reinterpret_cast<char*>(&header), sizeof header) ||
            std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
            header.e_shentsize != sizeof(ElfW(Shdr)) || header.e_shstrndx >= header.e_shnum) {
            return;
        }
        std::vector<ElfW(Shdr)> sections(header.e_shnum);
        in.seekg(static_cast<std::streamoff>(header.e_shoff));
        if (!in.read(reinterpret_cast<char*>(sections.data()),
                     static_cast<std::streamsize>(sections.size() * sizeof(ElfW(Shdr))))) {
            return;
        }
        const ElfW(Shdr)& names = sections[header.e_shstrndx];
        std::string table(names.sh_size, '\0');
        in.seekg(static_cast<std::streamoff>(names.sh_offset));
        if (!in.read(table.data(), static_cast<std::streamsize>(table.size()))) {
            return;
        }
        for (const ElfW(Shdr) & s : sections) {
            if (s.sh_name < table.size() &&
                std::strcmp(table.c_str() + s.sh_name, "__sancov_cntrs") == 0) {
                regions_.push_back(
                    Region{reinterpret_cast<std::uint8_t*>(base + s.sh_addr), s.sh_size});
            }
        }
    }

    std::vector<Region> regions_;
    std::uint8_t* shared_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace fuzz
