/*
 * reader.h --
 *
 *	The loader's reader: one pass over the text that mervane::bceval
 *	receives (the signature line and a ByteCode image), checking every
 *	item of the format on the way and handing each item, as it is read,
 *	to an ImageVisitor. The loader's builder (build.h) is one visitor: it
 *	makes the Tcl objects, ByteCodes and Procs straight from the items.
 *	The record builder is the other: it keeps the items as plain records,
 *	for programs that look at an image rather than run it (the command
 *	line tool's dump, tests that change an image before building it):
 *
 *	    mervane::FileRecord file;
 *	    mervane::ReadError error;
 *	    if (!mervane::ReadImageText(text, length, file, error)) {
 *		... error.message names what is wrong and error.line where ...
 *	    }
 *	    for (const mervane::ObjectRecord &lit : file.image.literals) {
 *		if (lit.letter == 'p') ... lit.proc->body, lit.proc->locals ...
 *	    }
 *
 *	ReplayImage hands records to a visitor again, item by item in file
 *	order, as the reader would have. ExtractImageText finds the image
 *	inside a whole .zvb file (the braced argument of the mervane::bceval
 *	call).
 */
#ifndef MERVANE_READER_H
#define MERVANE_READER_H

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mervane {

struct ImageRecord;
struct ProcRecord;

/* The deepest nesting of images (a literal image or a procedure body
 * inside an image) that is read; deeper files are refused so that a
 * hostile file cannot exhaust the C stack. */
constexpr int kMaxImageNesting = 64;

/* One object record: a literal or an argument's default value. */
struct ObjectRecord {
    char letter = 0;		/* 'i', 'd', 'b', 'x', 'l', 'c' or 'p'. */
    int line = 0;		/* Image line of the letter. */
    std::string text;		/* 'i', 'd', 'b': the raw text; 'x', 'l':
				 * the string's bytes. */
    std::unique_ptr<ImageRecord> image;	/* 'c': the nested image. */
    std::unique_ptr<ProcRecord> proc;	/* 'p': the procedure body. */
};

/* One compiled local of a procedure body. */
struct LocalRecord {
    int line = 0;
    std::string name;
    int frameIndex = 0;
    int flags = 0;		/* Interpreter flags (VAR_ARGUMENT, ...),
				 * already mapped back from the file's bits. */
    std::unique_ptr<ObjectRecord> defaultValue;	/* Null without default. */
};

/* A procedure body record. */
struct ProcRecord {
    std::unique_ptr<ImageRecord> body;
    int numArgs = 0;
    int numCompiledLocals = 0;
    std::vector<LocalRecord> locals;	/* numCompiledLocals entries. */
};

/* One exception range; type is 0 (loop, "L") or 1 (catch, "C"). */
struct RangeRecord {
    int line = 0;
    int type = 0;
    int nestingLevel = 0;
    int codeOffset = 0;
    int numCodeBytes = 0;
    int breakOffset = 0;
    int continueOffset = 0;
    int catchOffset = 0;
};

/* One aux data item; which fields hold data depends on the letter. */
struct AuxRecord {
    int line = 0;
    char letter = 0;		/* 'F', 'N', 'J' or 'D'. */
    /* 'F' and 'N' (ForeachInfo, NewForeachInfo). */
    int numLists = 0;
    int firstValueTemp = 0;
    int loopCtTemp = 0;
    std::vector<std::vector<int>> varLists;
    /* 'J' (JumptableInfo): key and target offset, in file order. */
    std::vector<std::pair<std::string, int>> entries;
    /* 'D' (DictUpdateInfo). */
    std::vector<int> varIndices;
};

/* One command's code range, decoded from the command-location arrays. */
struct CommandRecord {
    int codeOffset = 0;
    int numCodeBytes = 0;
};

/* A ByteCode image. */
struct ImageRecord {
    int line = 0;		/* Image line of the header. */
    int numCommands = 0;
    int numCodeBytes = 0;
    int numCmdLocBytes = 0;	/* As written; informational only. */
    int maxExceptDepth = 0;
    int maxStackDepth = 0;
    std::string code;		/* numCodeBytes instruction bytes. */
    std::string codeDeltas;	/* The two command-location arrays, in */
    std::string codeLengths;	/* Tcl's variable-length entry encoding. */
    std::vector<CommandRecord> commands;	/* Decoded from the above. */
    std::vector<ObjectRecord> literals;
    std::vector<RangeRecord> ranges;
    std::vector<AuxRecord> auxData;
    /* The command table (format 3; empty in older files): per command
     * the line it starts on, counted from 1 at the first line of its
     * script, and the literal naming it or kNoNameLiteral. */
    std::vector<int> commandLines;
    std::vector<int> commandNames;
};

/* The signature line. */
struct Signature {
    int formatVersion = 0;
    std::string packageVersion;
    std::string tclVersion;
};

/* The whole text handed to mervane::bceval, as records. */
struct FileRecord : Signature {
    ImageRecord image;
};

/* The header line of an image, with the counts the arrays repeat. */
struct ImageHeader {
    int line = 0;		/* Image line of the header. */
    int numCommands = 0;
    int numCodeBytes = 0;
    int numLitObjects = 0;
    int numExceptRanges = 0;
    int numAuxDataItems = 0;
    int numCmdLocBytes = 0;	/* As written; informational only. */
    int maxExceptDepth = 0;
    int maxStackDepth = 0;
};

/* The instructions and the two command-location arrays of an image, once
 * every command has been checked to lie inside the code. */
struct ImageCode {
    const unsigned char *code;
    size_t numCodeBytes;
    const unsigned char *codeDeltas;
    size_t codeDeltaSize;
    const unsigned char *codeLengths;
    size_t codeLengthSize;
};

/* A plain value: 'i', 'd', 'b' (text as written), 'x' or 'l' (the bytes). */
struct PlainObject {
    char letter;
    int line;			/* Image line of the letter. */
    const char *text;
    size_t length;
};

/* One compiled local of a procedure body. */
struct LocalItem {
    int line;
    const char *name;
    size_t nameLength;
    int frameIndex;
    int flags;			/* Interpreter flags (VAR_ARGUMENT, ...). */
    const PlainObject *defaultValue;	/* Null without default. */
};

/* A ForeachInfo or NewForeachInfo: numLists lists, list i holding
 * numVars[i] variable indices, all lists' indices one after the other. */
struct ForeachItem {
    int line;
    char letter;
    int numLists;
    int firstValueTemp;
    int loopCtTemp;
    const int *numVars;
    const int *varIndices;
};

/*
 * What the reader hands out, in file order. An image is BeginImage, Code,
 * its literals, ranges and aux items, its command table, EndImage. A literal that holds an
 * image is BeginNested, the image, for a procedure body ProcCounts and
 * one Local per compiled local, then EndNested. Every call may refuse to
 * go on by returning false; the reader then stops at once and reports
 * nothing of its own (the visitor has its reason).
 */
class ImageVisitor {
public:
    virtual ~ImageVisitor() = default;
    virtual bool BeginImage(const ImageHeader &header) = 0;
    virtual bool Code(const ImageCode &code) = 0;
    virtual bool Literal(const PlainObject &object) = 0;
    /* letter is 'c' (a bytecode literal) or 'p' (a procedure body). */
    virtual bool BeginNested(char letter, int line) = 0;
    virtual bool ProcCounts(int numArgs, int numCompiledLocals) = 0;
    virtual bool Local(const LocalItem &local) = 0;
    virtual bool EndNested() = 0;
    virtual bool Range(const RangeRecord &range) = 0;
    virtual bool Foreach(const ForeachItem &info) = 0;
    /* Entry i: key keys[i], jump offset offsets[i], in file order. */
    virtual bool Jumptable(int line, int count, const std::string *keys,
	    const int *offsets) = 0;
    virtual bool DictUpdate(int line, int length, const int *varIndices) = 0;
    /* The command table (format 3 and later; never called for older
     * files): command i starts on line lines[i] of its script and is named
     * by literal names[i] (a plain value of one line) or kNoNameLiteral. */
    virtual bool CommandTable(int line, int count, const int *lines,
	    const int *names) = 0;
    virtual bool EndImage() = 0;

    /* Where an image lies in the text: called by the reader of a text
     * (never by ReplayImage) as each image starts, before its header line
     * (on line line), and as it ends, just before EndImage. */
    virtual void ImageStarts(const char * /* at */, int /* line */) {}
    virtual void ImageEnds(const char * /* at */) {}
};

/* Why reading failed. kind is the second word of the -errorcode
 * (MERVANE kind line): SIGNATURE, VERSION, FORMAT or NESTING. */
struct ReadError {
    std::string message;
    std::string kind;
    int line = 0;
};

/*
 * Reads the signature line and the image that follows it; the text may
 * begin with the line feed that follows the opening brace in a file.
 * Lines are counted from 1 at the signature line. Every count, length and
 * offset is checked against what it describes and against the text that
 * is left; after the image nothing but the end of the text may follow.
 * The Tcl version of the signature is read, not judged: the caller knows
 * the running interpreter; acceptSignature (when given) is asked before
 * the image is read and may refuse, as a visitor call does.
 *
 * Returns false when reading stopped: error filled in when the text is
 * at fault, left empty when the visitor refused.
 */
using SignatureCheck = bool (*)(const Signature &signature, void *clientData);
bool ReadImageText(const char *text, size_t length, Signature &signature,
	ImageVisitor &visitor, ReadError &error,
	SignatureCheck acceptSignature = nullptr, void *clientData = nullptr);

/*
 * Reads one image that an earlier ReadImageText of the same text has
 * read whole without fault (ImageStarts and ImageEnds gave where it
 * lies): text and length are that image alone, line the line it starts
 * on, formatVersion the signature's, wholeLength the size of the text
 * read before, against which its command lines are counted as they were
 * then. Returns false as ReadImageText does.
 */
bool ReadImageAgain(const char *text, size_t length, int line, int formatVersion,
	size_t wholeLength, ImageVisitor &visitor, ReadError &error);

/* The same into records; false with error filled in. */
bool ReadImageText(const char *text, size_t length, FileRecord &file,
	ReadError &error);

/* Hands the records of an image to a visitor as the reader would have
 * handed the items; false as soon as a call returns false. */
bool ReplayImage(const ImageRecord &image, ImageVisitor &visitor);

/*
 * Finds the image text inside a whole bytecode file: the braced argument
 * of its "mervane::bceval {" line, up to the closing "}" line. Returns
 * false when the file has no such call.
 */
bool ExtractImageText(const std::string &fileText, std::string &imageText);

} // namespace mervane

#endif /* MERVANE_READER_H */
