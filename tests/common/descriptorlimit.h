// SPDX-License-Identifier: MIT
#ifndef VISACOMM_TESTS_DESCRIPTORLIMIT_H
#define VISACOMM_TESTS_DESCRIPTORLIMIT_H

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

// Fills the descriptor table up to a low limit, leaving free descriptors
// free, and puts all back as it was when it goes.
class DescriptorLimit
{
public:
    explicit DescriptorLimit(int free)
    {
        if (::getrlimit(RLIMIT_NOFILE, &m_saved) != 0)
            return;
        rlimit low = m_saved;
        low.rlim_cur = 256;
        // The limit is only ever lowered; when it is already below 256, nothing is changed and
        // made() stays false.
        if (low.rlim_cur > m_saved.rlim_cur || ::setrlimit(RLIMIT_NOFILE, &low) != 0)
            return;
        m_limited = true;
        for (;;) {
            // Duplicates descriptor 0 into the lowest free number, so 0 must be open.
            const int fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
            if (fd < 0)
                break;
            m_taken.push_back(fd);
        }
        // Only a full table counts. Any other error, such as a closed descriptor 0, leaves made()
        // false.
        m_full = errno == EMFILE;
        // Gives back the last ones taken, at most as many as there are.
        for (int i = 0; i < free && !m_taken.empty(); ++i) {
            ::close(m_taken.back());
            m_taken.pop_back();
        }
    }
    ~DescriptorLimit()
    {
        for (int fd : m_taken)
            ::close(fd);
        if (m_limited)
            ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    DescriptorLimit(const DescriptorLimit &) = delete;
    DescriptorLimit &operator=(const DescriptorLimit &) = delete;

    // The constructor cannot report failure, so check this before relying on the limit.
    bool made() const { return m_limited && m_full; }

private:
    rlimit m_saved{};
    bool m_limited = false;
    bool m_full = false;
    std::vector<int> m_taken;
};

#endif
