/*
 * reader.cpp --
 *
 *	The signature line, the image after it and nothing else: the text
 *	that mervane::bceval receives. Also finds that text inside a whole
 *	bytecode file for programs that read files directly.
 */
#include "loader/reader.h"

#include "loader/image.h"
#include "loader/records.h"
#include "common/format.h"

namespace fmt = dremlin::format;

namespace mervane {

namespace {

// Items are separated by one blank and the last ends at the line feed. The version range is tested
// before the later items are read, so an unsupported file fails with kind VERSION and not over a
// later item.
bool ReadSignature(TextReader &in, Signature &file)
{
    if (!in.ReadExact(fmt::kSignature, ' ', "signature")) {
	return false;
    }
    int zero;
    if (!in.ReadInt(file.formatVersion, ' ', "the format version")) {
	return false;
    }
    if (file.formatVersion < fmt::kOldestFormatVersion
	    || file.formatVersion > fmt::kNewestFormatVersion) {
	return in.Fail("format version " + std::to_string(file.formatVersion)
		+ " is not supported (this loader reads versions "
		+ std::to_string(fmt::kOldestFormatVersion) + " to "
		+ std::to_string(fmt::kNewestFormatVersion) + ")", "VERSION");
    }
    // ImageReader is given only the text reader and the visitor, so the version has to be set
    // here, before the image is read.
    in.setFormatVersion(file.formatVersion);
    if (!in.ReadIntIn(zero, 0, 0, ' ', "the third signature item")
	    || !in.ReadWord(file.packageVersion, ' ', "the loader version")) {
	return false;
    }
    // Compared as strings for equality: an older loader version is refused just as a newer one is.
    if (file.packageVersion != fmt::kPackageVersion) {
	return in.Fail("the file needs loader version " + file.packageVersion
		+ ", this is " + fmt::kPackageVersion, "VERSION");
    }
    return in.ReadWord(file.tclVersion, '\n', "the Tcl version");
}

} // namespace

bool ReadImageText(const char *text, size_t length, Signature &signature,
	ImageVisitor &visitor, ReadError &error, SignatureCheck acceptSignature,
	void *clientData)
{
    // Clears what an earlier read left, since an empty error is how the caller recognizes a
    // refusal by acceptSignature or the visitor.
    error = ReadError();
    TextReader in(text, length, error);
    in.SkipLineFeed();
    if (!ReadSignature(in, signature)) {
	return false;
    }
    if (acceptSignature != nullptr && !acceptSignature(signature, clientData)) {
	return false;
    }
    ImageReader reader(in, visitor);
    if (!reader.ReadImage()) {
	return false;
    }
    if (!in.atEnd()) {
	return in.Fail("unexpected text after the end of the image");
    }
    return true;
}

bool ReadImageAgain(const char *text, size_t length, int line, int formatVersion,
	size_t wholeLength, ImageVisitor &visitor, ReadError &error)
{
    error = ReadError();
    TextReader in(text, length, error);
    // No signature line is read here, so the line number and format version that it would have
    // established come from the caller.
    in.StartAtLine(line);
    in.CountSourceLinesAgainst(wholeLength);
    in.setFormatVersion(formatVersion);
    ImageReader reader(in, visitor);
    if (!reader.ReadImage()) {
	return false;
    }
    if (!in.atEnd()) {
	return in.Fail("unexpected text after the end of the image");
    }
    return true;
}

bool ReadImageText(const char *text, size_t length, FileRecord &file,
	ReadError &error)
{
    // The builder holds a reference to file.image and fills it during the pass, so a failed read
    // can leave file partly filled.
    RecordBuilder records(file.image);
    return ReadImageText(text, length, file, records, error);
}

bool ExtractImageText(const std::string &fileText, std::string &imageText)
{
    std::string opener = std::string(fmt::kLoaderPackage) + "::"
	    + fmt::kEvalCommand + " {\n";
    size_t start = 0;
    // Only an opener at the start of a line counts; one found in mid-line is passed over and the
    // search resumes one character later.
    while ((start = fileText.find(opener, start)) != std::string::npos) {
	if (start == 0 || fileText[start - 1] == '\n') {
	    break;
	}
	start++;
    }
    if (start == std::string::npos) {
	return false;
    }
    size_t body = start + opener.size() - 1;	/* Keep the line feed. */
    // Searching from the end keeps a line inside the image that starts with a brace from ending it
    // early. With an 18-character opener at 0, body is 17; an empty argument puts close at 17 too,
    // and the result is a single line feed.
    size_t close = fileText.rfind("\n}");
    if (close == std::string::npos || close < body) {
	return false;
    }
    imageText = fileText.substr(body, close + 1 - body);
    return true;
}

} // namespace mervane
