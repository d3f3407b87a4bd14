# The shape of tclbench's string.bench and map.bench run whole, as
# runbench.tcl runs a file: a bench driver that evaluates each body once
# and then times it with uplevel #0, so that every body is a literal of
# the file compiled by Tcl at run time, and the benchmarks of one file
# share their literals and global values with those run before them
# (STR replace, no replacement; MAP http mapReply among them).
proc bench {args} {
    array set opts {-desc {} -pre {} -body {} -post {} -iterations 3000}
    array set opts $args
    if {$opts(-pre) ne ""} { uplevel #0 $opts(-pre) }
    set result [uplevel #0 $opts(-body)]
    uplevel #0 [list time $opts(-body) $opts(-iterations)]
    if {$opts(-post) ne ""} { uplevel #0 $opts(-post) }
    puts "$opts(-desc): [string length $result]"
}
proc str-replace {str first last {new {}}} { string replace $str $first $last $new }

set base [string repeat "abcdefghij" 100]
set ubase [string repeat "abc\u00e9fghij" 100]
set literal "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz abc def"
bench -desc "STR first" -body {string first jab $base}
bench -desc "STR index" -body {string index $base 500}
bench -desc "STR range" -body {string range $base 10 500}
bench -desc "STR length literal" -body {string length "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz abc def"}
bench -desc "STR index literal" -body {string index "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz abc def" 20}
bench -desc "LIST llength literal" -body {llength "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz abc def"}
bench -desc "STR length unicode" -body {string length $ubase}
bench -desc "STR index unicode" -body {string index $ubase 500}
bench -desc "STR map" -body {string map {a A b B} $base}
bench -desc "STR replace, equal replacement" -body {string replace $base 1 3 xyz}
bench -desc "STR replace, longer replacement" -body {string replace $base 1 3 uvwxyz}
bench -desc "STR replace, no replacement" -body {string replace $base 1 3}
bench -desc "STR replace literal, no replacement" -body {string replace "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz abc def" 1 3}
bench -desc "STR replace proc, no replacement" -body {str-replace $literal 1 3}
bench -desc "STR replace, unicode" -body {string replace $ubase 1 3}
bench -desc "STR reverse" -body {string reverse $base}

set reply "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body>[string repeat {<p>a &amp; b &quot;quoted&quot; &lt;tag&gt; caf&eacute;</p>} 40]</body></html>"
set mapReply {&amp; & &lt; < &gt; > &quot; \" &eacute; e \r\n \n}
proc mapReply {data} { string map $::mapReply $data }
bench -desc "MAP http mapReply" -body {mapReply $::reply}
bench -desc "MAP http inline" -body {string map $::mapReply $::reply}
bench -desc "MAP constant list" -body {string map [list {&amp;} & {&lt;} <] $::reply}
