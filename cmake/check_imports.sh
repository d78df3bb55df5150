#!/bin/sh
# check_imports.sh OBJDUMP PROGRAM: fails unless PROGRAM imports system DLLs only (it must run
# from a single file, with nothing beside it).
objdump=$1
program=$2
dlls=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p')
[ -n "$dlls" ] || { echo "$program: no imports found"; exit 1; }
status=0
for dll in $dlls; do
  case $(echo "$dll" | tr '[:upper:]' '[:lower:]') in
    kernel32.dll|user32.dll|gdi32.dll|comctl32.dll|shell32.dll|advapi32.dll|msvcrt.dll|ole32.dll) ;;
    *) echo "$program imports $dll, which is not a system DLL"; status=1 ;;
  esac
done
echo "$program imports: $(echo $dlls)"
exit $status
