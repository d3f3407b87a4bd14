# Every kind of literal a script carries: integers in their written forms,
# doubles, booleans, plain and empty strings, non-ASCII text and NUL bytes.
set values [list 0 42 -7 0x10 0o17 0b101 9223372036854775807 \
	123456789012345678901234567890 2.5 -0.0 1e300 1.5e-7 Inf \
	true false yes off "" {a b} "tab\there" "line\nbreak"]
foreach v $values {
    puts [list $v [string length $v]]
}
puts [expr {0x10 + 0o17 + 0b101}]
puts [expr {2.5 * 4}]
puts [expr {9223372036854775807 + 1}]
puts [expr {true && !off}]
puts [format %.3f 3.14159]
set s "Gr\u00fc\u00dfe, \u65e5\u672c\u8a9e, \U1F600 \u20ac"
puts [string length $s]
puts [encoding convertto utf-8 $s]
set n "a\x00b\x00"
puts [string length $n]
puts [string map {\x00 <NUL>} $n]
binary scan $n H* hex
puts $hex
puts [string repeat "\u00e9" 3]
set long [string repeat abcdefghij 200]
puts [string length $long]
puts [string range $long 995 1004]
puts [list \{ \} \[ \] \$ \\ \"]
# Names that are not ASCII or hold NUL: procedures, arguments, variables.
proc gr\u00fc\u00df {\u00e4 {\u00f6 "\u65e5\u672c"}} { return [list [set \u00e4] [set \u00f6]] }
puts [gr\u00fc\u00df x]
puts [info args gr\u00fc\u00df]
set "nul\x00name" value
puts [set "nul\x00name"]
proc "with\x00nul" {a} { return "nul proc $a" }
puts [string length [lindex [info procs "with*"] 0]]
puts ["with\x00nul" 1]
# Constant lists of plain words are lists, as Tcl compiles them, in both
# formats (format 2 has no list records): eval, concat and {*} take their
# paths for lists. (In format 2 a list whose elements need quoting, such
# as [list a {b c}], is a string.)
proc pureList {value} {
    string match "value is a list *" [tcl::unsupported::representation $value]
}
puts [list [pureList [list a b c]] [pureList [list list]]]
# And, as from source, a list whose string Tcl makes only when asked.
proc hasString {value} {
    string match "*, string representation*" [tcl::unsupported::representation $value]
}
proc constantList {} { return [list p q r] }
puts [list [hasString [list a b c]] [hasString [constantList]]]
puts [list [eval [list list] [list x y]] [concat [list a] [list b c]] [llength [list {*}[list p q] r]]]
puts [list "a  b" [llength "a  b"] "#x y" [llength "#x y"]]
