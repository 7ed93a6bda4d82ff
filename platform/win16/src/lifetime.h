// The lifetime of the platform's own tables: the whole process, past every static of the program
// that uses the platform.
#pragma once

namespace win16 {

// The one table of type T, made at its first use and never destroyed. A host may keep a module
// in a static, and freeing it while the statics go at exit reaches the loader, the selector
// table, the heap and the 16-bit call state, whichever of them was made after it; the end of the
// process takes the memory back. T is a type of the caller's own, so that no two tables share one.
template <class T>
T& ProcessLifetime() {
    static T* const table = new T();
    return *table;
}

}  // namespace win16
