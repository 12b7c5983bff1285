#!/bin/sh
# check-imports.sh OBJDUMP PROGRAM.exe...: fails when a program imports a DLL
# that does not come with Windows. Our programs carry the C and C++
# runtimes, zlib, OpenSSL, libcurl, libzip, ISA-L and Qt inside; running
# under Wine proves nothing here, since Wine has zlib1.dll and others built in.
set -eu
objdump=$1
shift
status=0
for exe in "$@"; do
  dlls=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -f)
  echo "$(basename "$exe") imports:" $dlls
  for dll in $dlls; do
    case $(printf '%s' "$dll" | tr '[:upper:]' '[:lower:]') in
      lib*.dll | zlib*.dll | qt6*.dll | cyg*.dll | msys-*.dll)
        echo "  $dll is not part of Windows"
        status=1
        ;;
    esac
  done
done
exit $status
