/*
 * decodings.h --
 *
 *	How the verifier's pass over the code and its plain runs take each
 *	opcode: a table of 256 decodings built from the instruction rows.
 */
#ifndef MERVANE_VERIFY_DECODINGS_H
#define MERVANE_VERIFY_DECODINGS_H

#include "common/instructions.h"

namespace mervane {
namespace verify {
namespace {

/*
 * How the pass over the code takes each opcode: most instructions have
 * operands of the commonest kinds only (see dremlin::OperandPattern),
 * whose checks are a comparison or two; the others, and the instructions
 * of hidden state or targets, are taken by Verifier::DecodeOther.
 */
enum class Decode : unsigned char {
    kOther, kNone, kLiteral1, kLiteral4, kLocal1, kLocal4, kCount1, kCount4,
    kCommandStart, kPlainJump,
    kLocal1At, kLocal4At,	/* a local slot at localAt, numbers besides */
    kCount1Local4, kCount4Local4	/* a count, then a local slot at localAt */
};

/* What RunPlain follows of a plain instruction besides the depth. */
constexpr unsigned char kSetsCompletion = 1;	/* kResetsCompletion */
constexpr unsigned char kTruthOnTop = 2;	/* kPushesTruth */
constexpr unsigned char kVariableOnTop = 4;	/* kReadsVariable */
constexpr unsigned char kCounted = 8;	/* takes as many items as its count
					 * (its first operand) says, plus
					 * `reads`, and leaves one */
constexpr unsigned char kWideCount = 16;	/* that count has four bytes */
constexpr unsigned char kBreaks = 32;	/* kMayBreak: a range around it takes
					 * its break and continue */

struct Decoding {
    Decode kind;
    unsigned char length;	/* of the instruction */
    unsigned char mark;		/* of its start: kStart, and kPlain for a
				 * plain shape (see RunPlain) */
    unsigned char minCount;
    /* of a plain shape: */
    signed char dip;		/* less the items it takes (besides its
				 * count): the depth at its lowest point,
				 * from where it starts */
    signed char effect;		/* items it leaves less those it takes */
    unsigned char follows;	/* kSetsCompletion, kTruthOnTop,
				 * kVariableOnTop, kCounted, kWideCount,
				 * kBreaks */
    unsigned char localAt = 0;	/* offset of its local slot operand */
};

/* A stack instruction of a fixed shape or a count (see RunPlain). */
bool IsPlainShape(const dremlin::InstructionRow &row);

/* The decodings of all 256 byte values, built once. */
const Decoding *Decodings();

/* The length of the longest instruction: one that starts at least this
 * far from the end of the code lies inside it. */
int LongestInstruction();

inline unsigned ReadUnsigned4(const unsigned char *p)
{
    return static_cast<unsigned>(dremlin::ReadOperand(p, OPERAND_UINT4));
}


} // namespace
} // namespace verify
} // namespace mervane

#endif /* MERVANE_VERIFY_DECODINGS_H */
