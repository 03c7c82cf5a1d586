# Run by cpack once it has made the .deb (CPACK_POST_BUILD_SCRIPTS). The
# package's own archive holds debian-binary, control.tar.* and data.tar.*,
# each with the mode of the file that cpack wrote, under whoever packages
# it's umask (0600 under 077, 0666 under 000): they are made 0644, as
# dpkg-deb writes them, so that the .deb is the same bytes whatever the
# umask. The members' headers are plain ar headers, the mode a field of 8
# characters at the 40th byte of each.
# SPDX-License-Identifier: MIT
set(rewrite [=[
open(my $f, '+<:raw', $ARGV[0]) or die "$ARGV[0]: $!\n";
my $magic;
read($f, $magic, 8) == 8 && $magic eq "!<arch>\n" or die "$ARGV[0]: not an ar archive\n";
my $at = 8;
while (read($f, my $header, 60) == 60) {
    substr($header, 58, 2) eq "`\n" or die "$ARGV[0]: a member's header is damaged\n";
    seek($f, $at + 40, 0);
    print $f sprintf('%-8s', '100644');
    my $size = substr($header, 48, 10) + 0;
    $at += 60 + $size + ($size % 2);
    seek($f, $at, 0);
}
close($f) or die "$ARGV[0]: $!\n";
]=])
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "[.]deb$")
    execute_process(COMMAND perl -e "${rewrite}" "${package}" RESULT_VARIABLE result)
    if(NOT result STREQUAL "0")
      message(FATAL_ERROR "The modes of ${package}'s members could not be set")
    endif()
  endif()
endforeach()
