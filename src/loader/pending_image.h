/*
 * pending_image.h --
 *
 *	Images that are read when the file loads but built only when they
 *	first run. Every image that is not a file's top level (a procedure
 *	body, a compiled script) is read whole at load, so that a damaged
 *	file is refused by source as before, but not built into Tcl objects
 *	nor verified: most of a package's procedures never run in a program.
 *	Its place is taken by a stand-in: a small ByteCode of the loader's own
 *	whose one aux item (a PendingImage) holds the image's items as the
 *	reader decoded them at load (decoded_items.h), from which the loader
 *	builds and verifies the image, without reading its text again, when
 *	it is first asked for:
 *	- a compiled script, when a loader command takes it from its compiled
 *	  value (compiled_value.h);
 *	- a procedure or method body, when the procedure is first called: the
 *	  stand-in is the body's code, "::mervane::bcfirst", which builds the
 *	  body, puts its ByteCode in the body object in place of the
 *	  stand-in (every command sharing the body gets it) and runs it in
 *	  the procedure's frame, as the body itself would have run.
 *	A body that fails verification keeps its stand-in: every call raises
 *	the MERVANE error that loading the file raised before.
 */
#ifndef MERVANE_PENDING_IMAGE_H
#define MERVANE_PENDING_IMAGE_H

#include "loader/decoded_items.h"
#include "loader/literal_table.h"
#include "common/holders.h"
#include "common/tcl_internal.h"

#include <cstddef>
#include <memory>

namespace mervane {

/*
 * What the images of one text share while any of them waits to be
 * built: the literal objects made so far, so that an image built later
 * shares its literals with the rest of the file as one built at once
 * would, and the text itself only where it is kept for reading an image
 * again (keepLoadedTexts in build.h; the images are built from their
 * decoded items). Held by the loading of the text and by each pending
 * image; freed with the last.
 */
struct BuildSpace;
void FreeBuildSpace(BuildSpace *space);	/* build.cpp */

struct LoadedText {
    /* textObj may be null: the text is not kept. */
    explicit LoadedText(Tcl_Obj *textObj) : text(textObj)
    {
	if (text != nullptr) {
	    Tcl_IncrRefCount(text);
	}
    }
    LoadedText(const LoadedText &) = delete;
    LoadedText &operator=(const LoadedText &) = delete;
    ~LoadedText()
    {
	if (text != nullptr) {
	    Tcl_DecrRefCount(text);
	}
    }

    struct SpaceRelease {
	void operator()(BuildSpace *space) const { FreeBuildSpace(space); }
    };

    int refCount = 1;
    Tcl_Obj *text;		/* One reference, or null. */
    LiteralTable literals;
    /* What the last builder of one of its images left for the next. */
    std::unique_ptr<BuildSpace, SpaceRelease> spareSpace;
};

void HoldLoadedText(LoadedText *loaded);
void ReleaseLoadedText(LoadedText *loaded);

/*
 * Where an image not yet built lies, what it is, and its items as the
 * reader handed them out when the file loaded (decoded_items.h), from
 * which it is built: one block, the items after the structure.
 */
struct PendingImage {
    LoadedText *loaded = nullptr;	/* The text, one reference. */
    size_t offset = 0;		/* The image inside the text, where kept: */
    size_t length = 0;		/* from its header line to its end. */
    int line = 0;		/* The line of its header. */
    int formatVersion = 0;
    bool isProcBody = false;
    int numLocals = 0;		/* A body's compiled locals, for the verifier. */
    size_t numItemBytes = 0;

    const unsigned char *items() const
    {
	return reinterpret_cast<const unsigned char *>(this + 1);
    }
};

/* A new pending image holding a reference to loaded and a copy of the
 * image's decoded items; freed with the stand-in that takes it as its
 * aux item. */
PendingImage *NewPendingImage(LoadedText *loaded, size_t offset, size_t length, int line,
	int formatVersion, bool isProcBody, const ByteBuffer &items);

/* The aux type of the stand-ins' one item. */
const AuxDataType *PendingImageType();

/* The pending image of a bytecode object that is a stand-in; null for
 * every other object. */
PendingImage *PendingImageOf(Tcl_Obj *objPtr);

/*
 * LoadPendingImage --
 *
 *	Builds and verifies the image that the stand-in objPtr stands for
 *	(the body of procPtr when it is a procedure body, null otherwise) and
 *	puts its ByteCode in objPtr in the stand-in's place.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with the MERVANE error that loading the image
 *	gives; objPtr then stays a stand-in.
 */
int LoadPendingImage(Tcl_Interp *interp, Tcl_Obj *objPtr, Proc *procPtr);

/* The command that a procedure body's stand-in calls. */
extern const char *const kFirstRunCommand;

/* Creates ::mervane::bcfirst in interp. */
void CreateFirstRunCommand(Tcl_Interp *interp);

} // namespace mervane

#endif /* MERVANE_PENDING_IMAGE_H */
