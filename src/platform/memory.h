// SPDX-License-Identifier: LicenseRef-proprietary
// How the process's allocator treats large blocks.
#pragma once

#include <cstddef>
#include <string>

namespace cvn::platform {

// Keeps freed blocks of up to 8 MiB in the process for the next allocation,
// instead of returning each to the system and mapping it afresh. The links
// move files in buffers of a few MiB that are made and freed for every
// request; fresh pages cost a fault each (about half of the Wi-Fi link's CPU
// on a virtual machine). Called once, first thing in main.
void KeepLargeBuffers();

// Lets all threads share two heaps. The allocator gives each thread that
// meets a busy heap one of its own, up to eight for each core, and returns a
// thread heap's free top only past the threshold above: a program that lives
// for days and starts threads for its work keeps growing by what each new
// heap kept. For the window, not for the console's short runs.
void ShareHeaps();

// Gives the memory the allocator holds free back to the system. Freed
// blocks stay with the heap of the thread that used them (see above), so a
// program that lives for days and runs its work on many threads keeps what
// its busiest moments needed, scattered between blocks still in use. The
// window calls it whenever its background work has all ended.
void ReturnFreeMemory();

// Asks the kernel to back the block [p, p + n), not yet written, with 2 MiB
// pages where it can. On the virtual machines we run on, each 4 KiB page
// faulted in alone costs about 10 µs, which makes a fresh buffer of tens of
// MB slower to fill than to compute; a 2 MiB page costs about 0.4 µs per
// 4 KiB. Blocks under 8 MiB are left alone: they share the heap with others.
void PreferHugePages(const void* p, size_t n);

// A string of n bytes that the caller writes in full: not zeroed first, and
// on 2 MiB pages when it is large.
std::string UnwrittenString(size_t n);

}  // namespace cvn::platform
