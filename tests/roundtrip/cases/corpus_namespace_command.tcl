# From tcllib's json_write.tcl (json::write::object calls the namespace's
# own `string`) and mime.tcl (mime::getTransferEncoding calls the
# namespace's own `encoding`): a procedure of a namespace that defines a
# command with the name of a built-in one calls that command, not the
# built-in, even though the namespace's command does not exist yet when
# the file is compiled.
namespace eval ::json {}
proc ::json::string {s} {
    return "\"$s\""
}
proc ::json::object {args} {
    set out {}
    foreach {k v} $args {
	lappend out "[string $k]:$v"
    }
    return "{[join $out ,]}"
}
namespace eval ::mime {}
proc ::mime::header {token} {
    return [encoding $token]
}
proc ::mime::encoding {token} {
    return "encoding of $token"
}
puts [::json::object is 1 length 2 x 3]
puts [::mime::header t1]
