#pragma once
// How the process's allocator hands memory back to the system.
namespace platform {

// Called once at start, before the first thread. Every capture allocates screenshots, resampled
// copies and PNG buffers of several MiB on whichever worker runs it. Left to itself, glibc's
// malloc raises its mmap threshold to the size of the first such buffer it frees, so the later
// ones come from the per-thread arenas, whose free space it keeps for good: each worker that ever
// encoded an image then holds some 13 MiB. With a fixed threshold every large buffer is mapped
// on its own and goes back to the system when it is freed. The processes that the program starts
// (the engine's web process decodes every selection's screenshot) get the same settings.
void return_large_buffers_to_system();

}  // namespace platform
