#pragma once
// How the process reuses memory between the stages of a conversion. Every stage allocates tile
// buffers and planes of tens to hundreds of MiB; left to the C library, most of them are mapped
// fresh and returned to the kernel when freed, so the next stage pays for faulting in and zeroing
// the same amount again.

// Makes the heap keep what is freed for the next request instead of unmapping it. Call at the
// start of the program, before any thread starts.
void KeepFreedBlocksForReuse() noexcept;

// Gives the free memory of the heap and the planes the aligned allocator keeps back to the kernel
// (when the job queue has run empty).
void ReturnFreeHeapMemory() noexcept;
// Gives the free memory of the heap alone back to the kernel; the aligned allocator keeps its
// planes for the jobs that may be running.
void TrimFreeHeapMemory() noexcept;
