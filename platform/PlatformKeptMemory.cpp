#include "PlatformKeptMemory.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

namespace {

struct Registry {
    std::mutex lock;
    std::vector<PlatformKeptMemory*> lists;
};

Registry& TheRegistry()
{
    // Never destroyed: lists that live until exit leave it during exit.
    static Registry* const registry = new Registry;
    return *registry;
}

} // namespace

bool PlatformJoinKeptMemory(PlatformKeptMemory* list) noexcept
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    try {
        registry.lists.push_back(list);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void PlatformLeaveKeptMemory(PlatformKeptMemory* list) noexcept
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.lists.erase(std::remove(registry.lists.begin(), registry.lists.end(), list), registry.lists.end());
}

size_t PlatformKeptMemoryBytes()
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    size_t bytes = 0;
    for (PlatformKeptMemory* list : registry.lists)
        bytes += list->KeptBytes();
    return bytes;
}

void PlatformReleaseKeptMemory() noexcept
{
    // Under the registry's lock, so that no list leaves (and is destroyed) while it releases; a list never
    // calls into the registry while it holds its own lock.
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    for (PlatformKeptMemory* list : registry.lists)
        list->ReleaseKept();
}
