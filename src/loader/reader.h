/*
 * reader.h --
 *
 *	The loader's reader: turns the text that mervane::bceval receives
 *	(the signature line and a ByteCode image) into plain records, checking
 *	every item of the format on the way. Nothing here touches an
 *	interpreter; build.h turns the records into Tcl structures.
 *
 *	Other programs (the command line tool's dump) use this header to read
 *	a bytecode file and walk what it holds:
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
 *	ExtractImageText finds the image inside a whole .zvb file (the braced
 *	argument of the mervane::bceval call).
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

/* The whole text handed to mervane::bceval. */
struct FileRecord {
    int formatVersion = 0;
    std::string packageVersion;
    std::string tclVersion;
    ImageRecord image;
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
 * the running interpreter. Returns false with error filled in.
 */
bool ReadImageText(const char *text, size_t length, FileRecord &file,
	ReadError &error);

/*
 * Finds the image text inside a whole bytecode file: the braced argument
 * of its "mervane::bceval {" line, up to the closing "}" line. Returns
 * false when the file has no such call.
 */
bool ExtractImageText(const std::string &fileText, std::string &imageText);

} // namespace mervane

#endif /* MERVANE_READER_H */
