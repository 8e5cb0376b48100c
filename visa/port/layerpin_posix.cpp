// SPDX-License-Identifier: MIT
#include "layerpin_posix.h"

#include <atomic>
#include <cstdint>
#include <dlfcn.h>
#include <link.h>
#include <string>

namespace visacomm::visa {

namespace {

std::atomic<bool> pinned{false};

// An address inside the layer, to find the object it was loaded from.
const char layerMark = 0;

struct Holder
{
    std::uintptr_t address = 0;
    int index = 0;
    int found = -1;
    std::string name;
};

int findHolder(dl_phdr_info *info, std::size_t, void *data)
{
    auto *holder = static_cast<Holder *>(data);
    const int index = holder->index++;
    for (int i = 0; i < int(info->dlpi_phnum); ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD)
            continue;
        const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
        if (holder->address >= begin && holder->address < begin + segment.p_memsz) {
            holder->found = index;
            holder->name = info->dlpi_name ? info->dlpi_name : "";
            return 1;
        }
    }
    return 0;
}

} // namespace

bool pinLayer()
{
    if (pinned.load(std::memory_order_acquire))
        return true;
    Holder holder;
    holder.address = reinterpret_cast<std::uintptr_t>(&layerMark);
    ::dl_iterate_phdr(findHolder, &holder);
    bool kept = false;
    if (holder.found == 0) {
        // The program itself, linked with the layer, is never unloaded.
        kept = true;
    } else if (holder.found > 0 && !holder.name.empty()) {
        // The handle is never closed: the object stays for good.
        kept = ::dlopen(holder.name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
    }
    if (kept)
        pinned.store(true, std::memory_order_release);
    return kept;
}

bool layerPinned()
{
    return pinned.load(std::memory_order_acquire);
}

} // namespace visacomm::visa
