#!/bin/sh
# Fails when one of the given object files or archives calls what a statically linked glibc cannot give: name
# service look-ups (users, groups, hosts, services), dlopen and iconv. Each needs, at run time, shared libraries of
# the very glibc the program was linked with, which a volunteer's machine does not have. The linker warns of the
# first two families for the whole program; iconv goes unwarned, and the C++ library's locale code refers to it
# for named locales this program never makes, so the project's own code and the libraries it adds are checked here.
# Usage: cmake/check-static-needs.sh PROGRAM FILE...
set -eu
program=$1
shift
found=$(nm -u -A "$@" 2>/dev/null | awk '
  {
    symbol = $NF
    sub(/@.*/, "", symbol)
    if (symbol ~ /^(getpw(nam|uid|ent)(_r)?|getgr(nam|gid|ent)(_r)?|getgrouplist|initgroups|getspnam(_r)?)$/ ||
        symbol ~ /^(getaddrinfo|getnameinfo|gethostby(name|name2|addr)(_r)?|getservby(name|port)(_r)?)$/ ||
        symbol ~ /^(getprotoby(name|number)(_r)?|getnetby(name|addr)(_r)?)$/ ||
        symbol ~ /^(dlopen|dlmopen|dlsym|dlvsym|iconv_open|iconv)$/) {
      file = $1
      sub(/:$/, "", file)
      print "  " file " uses " symbol
    }
  }')
if [ -n "$found" ]; then
  echo "$program: linked statically, it may not use what a static glibc cannot give (name services, dlopen, iconv):"
  echo "$found"
  exit 1
fi
