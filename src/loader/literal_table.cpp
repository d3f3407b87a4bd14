/*
 * literal_table.cpp --
 *
 *	The loader's table of plain literals (see literal_table.h).
 */
#include "loader/literal_table.h"

#include <cstring>
#include <utility>

namespace mervane {

LiteralTable::~LiteralTable()
{
    for (const Entry &entry : entries_) {
	if (entry.objPtr != nullptr) {
	    Tcl_DecrRefCount(entry.objPtr);
	}
    }
}

/* FNV-1a over the kind letter and the text: literals are short. */
uint64_t LiteralTable::Hash(char letter, std::string_view text)
{
    uint64_t hash = 14695981039346656037ull;
    hash = (hash ^ static_cast<unsigned char>(letter)) * 1099511628211ull;
    for (char c : text) {
	hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    return hash;
}

/* The entry that holds this kind and text, or the free one where it
 * would go. The table is never full. */
size_t LiteralTable::Slot(uint64_t hash, char letter, std::string_view text) const
{
    size_t mask = entries_.size() - 1;
    for (size_t i = hash & mask; ; i = (i + 1) & mask) {
	const Entry &entry = entries_[i];
	if (entry.objPtr == nullptr
		|| (entry.hash == hash && entry.letter == letter
		    && static_cast<size_t>(entry.length) == text.size()
		    && memcmp(entry.text, text.data(), text.size()) == 0)) {
	    return i;
	}
    }
}

Tcl_Obj *LiteralTable::Find(char letter, std::string_view text, uint64_t &hash) const
{
    hash = Hash(letter, text);
    if (entries_.empty()) {
	return nullptr;
    }
    return entries_[Slot(hash, letter, text)].objPtr;
}

void LiteralTable::Grow()
{
    /* Small at first: a file of a few commands has a few literals, and
     * every file makes a table of its own. */
    std::vector<Entry> old(entries_.empty() ? 16 : 2 * entries_.size(),
	    Entry{0, nullptr, nullptr, 0, 0});
    old.swap(entries_);
    for (const Entry &entry : old) {
	if (entry.objPtr != nullptr) {
	    entries_[Slot(entry.hash, entry.letter,
		    std::string_view(entry.text, entry.length))] = entry;
	}
    }
}

void LiteralTable::Add(char letter, Tcl_Obj *objPtr, std::string_view text, uint64_t hash)
{
    if (2 * (count_ + 1) > entries_.size()) {
	Grow();
    }
    const char *key = objPtr->bytes;
    if (key == nullptr) {
	std::unique_ptr<char[]> copy(new char[text.size() + 1]);
	memcpy(copy.get(), text.data(), text.size());
	key = copy.get();
	keyCopies_.push_back(std::move(copy));
    }
    entries_[Slot(hash, letter, text)] = Entry{hash, objPtr, key,
	    static_cast<int>(text.size()), letter};
    Tcl_IncrRefCount(objPtr);
    count_++;
}

} // namespace mervane
