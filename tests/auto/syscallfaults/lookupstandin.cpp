// SPDX-License-Identifier: MIT
#include "lookupstandin.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <set>
#include <string>

// Answers lookups of the reserved name from memory, with one locked state shared by the controls
// the test calls and the functions the getaddrinfo and freeaddrinfo wrappers call. A served lookup
// waits while held, builds its list and is counted; the list is then tracked until it is freed.
// The unwrapped functions are called directly, so building a list neither comes back here nor
// counts as a call.
extern "C" int __real_getaddrinfo(const char *node, const char *service, const void *hints, void **found);
extern "C" void __real_freeaddrinfo(void *list);

namespace lookupstandin {

namespace {

struct State
{
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;
    std::vector<unsigned short> ports;
    int asked = 0;
    int answered = 0;
    // Heads of the lists handed out; compared as addresses and never read through.
    std::set<const void *> unfreed;
};

// Never destroyed: a lookup still held at exit waits on it, and must not
// hold the exit up.
State &state()
{
    static State &instance = *new State;
    return instance;
}

// The addresses as the system's own numeric lookups give them, chained:
// the C library frees a list node by node, each node one allocation with
// its address, so freeaddrinfo frees the chain whole.
int chain(const std::vector<unsigned short> &ports, const addrinfo &wanted, addrinfo **found)
{
    addrinfo hints = wanted;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo *head = nullptr;
    addrinfo **tail = &head;
    for (unsigned short port : ports) {
        void *one = nullptr;
        const int result = __real_getaddrinfo("127.0.0.1", std::to_string(port).c_str(), &hints, &one);
        if (result != 0) {
            // Called unwrapped because lookUp holds the mutex, which freeing would lock again.
            if (head)
                __real_freeaddrinfo(head);
            return result;
        }
        *tail = static_cast<addrinfo *>(one);
        // One port may give several nodes, so the tail moves to the end of them before the next is
        // chained.
        while (*tail)
            tail = &(*tail)->ai_next;
    }
    *found = head;
    return head ? 0 : EAI_NONAME;
}

} // namespace

void answer(const std::vector<unsigned short> &ports)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().ports = ports;
}

void hold()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().held = true;
}

void release()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().held = false;
    state().released.notify_all();
}

int asked()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().asked;
}

int answered()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().answered;
}

int unfreed()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return int(state().unfreed.size());
}

void reset()
{
    release();
    std::lock_guard<std::mutex> lock(state().mutex);
    state().ports.clear();
    state().asked = 0;
    state().answered = 0;
    state().unfreed.clear();
}

// A numeric lookup of the name finds no number, as the system's does.
bool serves(const char *node, const void *hints)
{
    if (!node || std::strcmp(node, HostName) != 0)
        return false;
    return !hints || !(static_cast<const addrinfo *>(hints)->ai_flags & AI_NUMERICHOST);
}

int lookUp(const void *hints, void **found)
{
    addrinfo wanted{};
    if (hints)
        wanted = *static_cast<const addrinfo *>(hints);
    std::unique_lock<std::mutex> lock(state().mutex);
    ++state().asked;
    state().released.wait(lock, [] { return !state().held; });
    addrinfo *list = nullptr;
    const int result = chain(state().ports, wanted, &list);
    ++state().answered;
    if (result == 0)
        state().unfreed.insert(list);
    *found = list;
    return result;
}

void freeing(const void *list)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    // Lists from ordinary lookups come here too; erasing an address not in the set changes
    // nothing.
    state().unfreed.erase(list);
}

} // namespace lookupstandin
