// How the process's allocator treats large blocks.
#pragma once

namespace cvn::platform {

// Keeps freed blocks of up to 8 MiB in the process for the next allocation,
// instead of returning each to the system and mapping it afresh. The links
// move files in buffers of a few MiB that are made and freed for every
// request; fresh pages cost a fault each (about half of the Wi-Fi link's CPU
// on a virtual machine). Called once, first thing in main.
void KeepLargeBuffers();

}  // namespace cvn::platform
