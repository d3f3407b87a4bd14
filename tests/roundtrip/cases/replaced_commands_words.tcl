# Commands replaced by scripts that are no braced words, or by commands
# spelt with backslash sequences: a namespace body in quotes or with
# backslash sequences is read for the commands it replaces as a braced
# one is, and "pr\oc" defines a procedure as "proc" does, so the rest of
# the file calls the file's own command, as from source. (Kept apart from
# replaced_commands.tcl, whose pattern import makes every command a call.)

namespace eval quoted "proc ::lappend args {return own-lappend}"
puts [lappend q 1]
namespace eval escaped proc\ ::llength\ args\ {return\ own-llength}
puts [llength {b a}]
pr\oc ::append args {return own-append}
puts [append s x]
{proc} ::lrange args {return own-lrange}
puts [lrange {a b} 0 0]
"proc"	::lreverse args {return own-lreverse}
puts [lreverse {a b}]
interp al\ias {} ::linsert {} string toupper
puts [linsert abc]
namespace eval deep {
    if 1 "pro\\c ::lindex args {return own-lindex}"
}
puts [lindex {a b} 0]
\x70roc ::lassign args {return own-lassign}
puts [lassign {a b} x]
\160roc ::concat args {return own-concat}
puts [concat a b]
proc usesThem {} {
    list [lappend x 1] [llength {a b c}] [append y z] [lrange {a} 0 0] \
	    [lreverse {c d}] [linsert xyz] [lindex {a b} 1] [lassign {a} v] \
	    [concat c d]
}
puts [usesThem]
