/*
 * literal_table.h --
 *
 *	The loader's table of plain literals while a file is read: one object
 *	for every literal of the same kind and text, as Tcl's own literal
 *	table shares the literals of the code it compiles, so that the
 *	objects a file builds shrink to the distinct ones. Shared literals are
 *	never changed in place (the engine copies a shared object before it
 *	changes it).
 *
 *	Open addressing over a power-of-two array, half full at most, each
 *	entry the object with its kind letter, its text (the object's own
 *	string, or a copy for an object without one) and the hash of both: a lookup hashes the text once and
 *	compares texts only where the hashes agree.
 */
#ifndef MERVANE_LITERAL_TABLE_H
#define MERVANE_LITERAL_TABLE_H

#include "common/tcl_internal.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace mervane {

class LiteralTable {
public:
    LiteralTable() = default;
    LiteralTable(const LiteralTable &) = delete;
    LiteralTable &operator=(const LiteralTable &) = delete;
    ~LiteralTable();

    /* The object of this kind and text, or null; hash receives the
     * hash of both, which Add takes. */
    Tcl_Obj *Find(char letter, std::string_view text, uint64_t &hash) const;

    /*
     * Enters objPtr, of the given kind, under text, the string of the
     * value (which no object of the table has for that kind yet), whose
     * hash Find gave; the table takes a reference. An object with a
     * string is keyed by that string; one without (a list, whose string
     * Tcl makes from its elements only when asked) by a copy of text that
     * the table keeps. May throw std::bad_alloc before it takes anything.
     */
    void Add(char letter, Tcl_Obj *objPtr, std::string_view text, uint64_t hash);

private:
    struct Entry {
	uint64_t hash;
	Tcl_Obj *objPtr;		/* Null in a free entry. */
	const char *text;
	int length;
	char letter;
    };

    static uint64_t Hash(char letter, std::string_view text);
    size_t Slot(uint64_t hash, char letter, std::string_view text) const;
    void Grow();

    std::vector<Entry> entries_;
    size_t count_ = 0;
    std::vector<std::unique_ptr<char[]>> keyCopies_;	/* Of objects without a string. */
};

} // namespace mervane

#endif /* MERVANE_LITERAL_TABLE_H */
