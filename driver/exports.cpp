// The driver module is its static libraries linked whole; the exports are
// chosen by the linker version script beside this file.
