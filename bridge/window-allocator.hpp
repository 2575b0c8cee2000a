#pragma once
// The memory of the window library (GLFW 3.4 and later takes an allocator
// of the application's, glfwInitAllocator), with two limits that the
// library's own reading of another client's drop lacks.
//
// On Wayland the library takes every drag that offers a list of files on
// the window, whatever the application asked for; on the drop it reads the
// whole of the source's data into one block that it enlarges as the data
// comes, ends it with '\0', and parses it as a URI list. That parser, on a
// line that starts with "file://", scans for the '/' that begins the path
// with no regard for the end of the data, and then takes the path's length
// with strlen: a list without a '/' after its "file://" (sent so on
// purpose) makes it read past the end of the block, into memory that is
// not the program's (a crash). And the block grows for as long as the
// source sends: a source that sends a gigabyte makes the program a
// gigabyte larger.
//
// So every block handed to the library ends, just past the size asked
// for, with the two guard bytes '/' and '\0': the parser's scan for '/'
// and the strlen after it stop inside the block, whatever is in it. And
// no single block may be larger than windowLibraryBlockCap: asked for a
// larger one, the allocator says no (null), and the library gives up the
// drop itself (it notes an out-of-memory error, which nothing reads, and
// closes its end of the pipe) before the program has grown by more than
// that.
//
// The blocks come from malloc, the guard bytes included (size + 2), at
// the address that malloc gave: a block freed with free by someone else
// is freed as it should be.

#include <cstddef>

extern "C" {

// The largest block the allocator hands out, in bytes (1 MiB). The window
// library's own largest in a normal run is its table of game controller
// mappings, 96,775 bytes with version 3.4 on X11 and on Wayland alike: the
// cap is ten times that. The data of a dropped list of files, which the
// program has no use for, is the only thing that asks for more. A drop
// given up so adds about 1 MiB to a program of over 100 MiB, and keeps it:
// version 3.4 does not free the part it had read.
extern const std::size_t windowLibraryBlockCap;

// The allocator's three functions, as the library calls them (`user` is
// not used). guardedAllocate: a block of `size` bytes followed by '/' and
// '\0', or null where size is over the cap or malloc has none.
// guardedReallocate: `block` (null: none) resized to `size` bytes as
// realloc does, followed by '/' and '\0'; over the cap, or where realloc
// has no memory, null, and `block` stays as it was. guardedDeallocate:
// frees the block; null is nothing.
void* guardedAllocate(std::size_t size, void* user);
void* guardedReallocate(void* block, std::size_t size, void* user);
void guardedDeallocate(void* block, void* user);

// Makes the window library use the three functions above for all of its
// memory (glfwInitAllocator), from the next init on. Before init. A
// library of version 3.3, which takes no allocator: nothing.
void guardWindowLibraryMemory();

}  // extern "C"
