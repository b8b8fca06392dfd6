#!/usr/bin/env bash
# Makes the Debian package from a build tree (its CPackConfig.cmake is the argument) into a
# scratch folder and checks it as dpkg, systemd and the desktop see it: the control fields, the
# exact list of files, the units, the group, the desktop entry, the man pages, and that the
# broker in it runs. Every check that fails says so; the exit status is 1 when any failed.
set -euo pipefail

config=${1:?usage: check_deb.sh BUILD_DIR/CPackConfig.cmake}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}

for tool in cpack dpkg-deb dpkg-shlibdeps systemd-analyze systemd-sysusers man \
    desktop-file-validate groff lintian appstreamcli identify; do
    if ! command -v "$tool" >/dev/null; then
        echo "FAIL: no $tool (scripts/install-deps installs it)" >&2
        exit 1
    fi
done

echo "== cpack"
if ! cpack -G DEB --config "$config" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log" >&2
    echo "FAIL: cpack could not make the package" >&2
    exit 1
fi
shopt -s nullglob
debs=("$scratch"/out/*.deb)
if [ ${#debs[@]} -ne 1 ]; then
    echo "FAIL: cpack made ${#debs[@]} .deb files, not one" >&2
    exit 1
fi
deb=${debs[0]}
basename "$deb"

echo "== control"
depends=$(dpkg-deb -f "$deb" Depends)
# The Qt libraries come from dpkg-shlibdeps, the font from cmake/Packaging.cmake: both are needed.
for package in libqt6widgets6 libqt6network6 fonts-wqy-zenhei; do
    grep -qw -- "$package" <<<"$depends" || fail "Depends lacks $package: $depends"
done
dpkg-deb -I "$deb" conffiles | grep -qx /etc/vantor/vantor.conf ||
    fail "conffiles lacks /etc/vantor/vantor.conf: an upgrade would overwrite local settings"
dpkg-deb -e "$deb" "$scratch/control"
for script in postinst prerm postrm; do
    [ -x "$scratch/control/$script" ] || fail "the $script script is missing or not executable"
    sh -n "$scratch/control/$script" || fail "the $script script is not valid sh"
done

echo "== files"
dpkg-deb --fsys-tarfile "$deb" | tar -tv >"$scratch/listing"
# tar -tv: mode, owner/group, size, date, time, path.
awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' "$scratch/listing" | sort >"$scratch/files"
sort >"$scratch/expected" <<'EOF'
/etc/vantor/vantor.conf
/usr/bin/vantor
/usr/bin/vantor-dial
/usr/bin/vantor-refserver
/usr/libexec/vantor/vantor-netd
/usr/libexec/vantor/vantor-netd-resolv
/usr/lib/systemd/system/vantor-netd.service
/usr/lib/systemd/system/vantor-netd.socket
/usr/lib/systemd/system/vantor-netd-resolv.service
/usr/lib/systemd/system/vantor-netd-resolv.socket
/usr/lib/systemd/user/vantor-dial@.service
/usr/lib/sysusers.d/vantor.conf
/usr/share/applications/vantor.desktop
/usr/share/doc/vantor/changelog.gz
/usr/share/doc/vantor/copyright
/usr/share/icons/hicolor/scalable/apps/vantor.svg
/usr/share/icons/hicolor/scalable/status/vantor-connected.svg
/usr/share/icons/hicolor/scalable/status/vantor-dialing.svg
/usr/share/icons/hicolor/scalable/status/vantor-idle.svg
/usr/share/lintian/overrides/vantor
/usr/share/metainfo/invalid.vantor.Vantor.metainfo.xml
/usr/share/polkit-1/rules.d/vantor-netd.rules
/usr/share/man/man1/vantor.1.gz
/usr/share/man/man1/vantor-dial.1.gz
/usr/share/man/man1/vantor-refserver.1.gz
/usr/share/man/man8/vantor-netd.8.gz
EOF
for size in 16 22 24 32 48 64 128 256 512; do
    echo "/usr/share/icons/hicolor/${size}x${size}/apps/vantor.png"
done | sort -o "$scratch/expected" - "$scratch/expected"
while read -r path; do
    fail "missing from the package: $path"
done < <(comm -13 "$scratch/files" "$scratch/expected")
while read -r path; do
    fail "not meant for the package (no headers, static libraries, tests, benchmarks): $path"
done < <(comm -23 "$scratch/files" "$scratch/expected")
# The broker gets its capabilities from its unit, never from set-id bits; everything is root's.
awk '$1 ~ /[sS]/ || $2 != "root/root" { print $1, $2, $6 }' "$scratch/listing" >"$scratch/odd"
[ ! -s "$scratch/odd" ] || fail "set-id bits or an owner other than root: $(cat "$scratch/odd")"

root=$scratch/root
dpkg-deb -x "$deb" "$root"

echo "== systemd units"
# systemd-analyze verify checks ExecStart= against this machine's file system and the man page of
# Documentation= with man: both are pointed at the extracted tree.
mkdir "$scratch/units"
units=(vantor-netd.socket vantor-netd.service vantor-netd-resolv.socket vantor-netd-resolv.service)
for unit in "${units[@]}"; do
    sed "s|^ExecStart=/|ExecStart=$root/|" "$root/usr/lib/systemd/system/$unit" \
        >"$scratch/units/$unit"
done
if ! MANPATH=$root/usr/share/man systemd-analyze verify "${units[@]/#/$scratch/units/}" \
    >"$scratch/verify" 2>&1 || [ -s "$scratch/verify" ]; then
    fail "systemd-analyze verify objects to the units: $(cat "$scratch/verify")"
fi
# The user unit of the line changer, as one instance of it.
sed "s|^ExecStart=/|ExecStart=$root/|" "$root/usr/lib/systemd/user/vantor-dial@.service" \
    >"$scratch/units/vantor-dial@demo.service"
# A user manager wants a runtime directory of its own, which a build machine may not have.
mkdir -m 0700 "$scratch/runtime"
if ! XDG_RUNTIME_DIR=$scratch/runtime MANPATH=$root/usr/share/man systemd-analyze --user verify \
    "$scratch/units/vantor-dial@demo.service" >"$scratch/verify-user" 2>&1 ||
    [ -s "$scratch/verify-user" ]; then
    fail "systemd-analyze verify objects to the user unit: $(cat "$scratch/verify-user")"
fi

echo "== sandboxing"
# systemd's own rating of each service's exposure, from 0 (safe) to 10 (unsafe), as it reads the
# unpacked package: the broker holds two capabilities in the host's network, so at most 1.5; the
# helper writes /etc as root, so at most 1.0. The threshold is in tenths.
for limit in vantor-netd.service:15 vantor-netd-resolv.service:10; do
    unit=${limit%:*}
    systemd-analyze security --offline=true --root="$root" --no-pager "$unit" \
        >"$scratch/security" 2>&1 || true
    sed -n 's/^→ Overall exposure level for //p' "$scratch/security"
    if ! systemd-analyze security --offline=true --root="$root" --threshold="${limit#*:}" \
        "$unit" >/dev/null 2>&1; then
        fail "$unit is exposed above ${limit#*:} tenths: $(grep '^✗' "$scratch/security")"
    fi
done

echo "== group"
# By name, as postinst runs it: found only where systemd-sysusers looks.
if ! systemd-sysusers --root="$root" vantor.conf >"$scratch/sysusers" 2>&1; then
    fail "systemd-sysusers failed: $(cat "$scratch/sysusers")"
fi
gid=$(awk -F: '$1 == "vantor" { print $3 }' "$root/etc/group" 2>/dev/null || true)
if [ -z "$gid" ]; then
    fail "the sysusers file created no group vantor"
elif [ "$gid" -ge 1000 ]; then
    fail "group vantor got gid $gid, not a system gid"
fi
# The user the broker's unit runs it as, and the helper's socket is for.
unit_user=$(sed -n 's/^User=//p' "$root/usr/lib/systemd/system/vantor-netd.service")
socket_user=$(sed -n 's/^SocketUser=//p' "$root/usr/lib/systemd/system/vantor-netd-resolv.socket")
[ "$unit_user" = vantor-netd ] && [ "$socket_user" = "$unit_user" ] ||
    fail "the broker runs as '$unit_user', the helper's socket is for '$socket_user'"
uid=$(awk -F: -v user="$unit_user" '$1 == user { print $3 }' "$root/etc/passwd" 2>/dev/null || true)
if [ -z "$uid" ]; then
    fail "the sysusers file created no user $unit_user"
elif [ "$uid" -ge 1000 ] || [ "$uid" -eq 0 ]; then
    fail "user $unit_user got uid $uid, not a system uid of its own"
fi
# systemd-resolved takes DNS servers from that user only because polkit lets it.
grep -q "subject.user == \"$unit_user\"" "$root/usr/share/polkit-1/rules.d/vantor-netd.rules" ||
    fail "the polkit rule does not let $unit_user set DNS through systemd-resolved"

echo "== desktop entry"
desktop=$root/usr/share/applications/vantor.desktop
if ! desktop-file-validate "$desktop" >"$scratch/desktop" 2>&1 || [ -s "$scratch/desktop" ]; then
    fail "desktop-file-validate: $(cat "$scratch/desktop")"
fi
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
icon_name=$(sed -n 's/^Icon=//p' "$desktop")
[ -x "$root/usr/bin/$exec_name" ] || fail "Exec=$exec_name is no program of the package"
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon_name.svg" ] ||
    fail "Icon=$icon_name has no icon in the package"

echo "== icons"
for size in 16 22 24 32 48 64 128 256 512; do
    icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon_name.png
    drawn=$(identify -format '%wx%h' "$icon" 2>/dev/null || true)
    [ "$drawn" = "${size}x${size}" ] || fail "$icon is ${drawn:-no image}, not ${size}x${size}"
done

echo "== AppStream"
metainfo=$root/usr/share/metainfo/invalid.vantor.Vantor.metainfo.xml
if ! appstreamcli validate --no-net "$metainfo" >"$scratch/appstream" 2>&1; then
    fail "appstreamcli validate: $(cat "$scratch/appstream")"
fi
grep -q "<launchable type=\"desktop-id\">vantor.desktop</launchable>" "$metainfo" ||
    fail "the AppStream metadata does not launch vantor.desktop"

echo "== lintian"
# Every tag of level warning or error fails; information tags are listed. Lintian warns that it
# runs as root, which is no finding about the package.
lintian --tag-display-limit 0 --info "$deb" 2>&1 | grep -v 'running with root privileges' \
    >"$scratch/lintian" || true
cat "$scratch/lintian"
if grep -E '^[EW]: ' "$scratch/lintian" >"$scratch/lintian-faults"; then
    fail "lintian: $(cat "$scratch/lintian-faults")"
fi
grep -q 'hardening-' "$scratch/lintian" && fail "lintian finds programs without hardening"

echo "== man pages"
for page in "$root"/usr/share/man/man*/*.gz; do
    if ! zcat "$page" | groff -man -Tutf8 -ww -z >"$scratch/groff" 2>&1 ||
        [ -s "$scratch/groff" ]; then
        fail "$(basename "$page"): $(cat "$scratch/groff")"
    fi
done

echo "== broker"
broker=$root/usr/libexec/vantor/vantor-netd
if [ ! -x "$broker" ]; then
    fail "no broker to run"
elif ! "$broker" --help >"$scratch/help" 2>&1; then
    fail "vantor-netd --help failed: $(cat "$scratch/help")"
else
    # The unit and the man page rely on these.
    for option in --socket --group --journal; do
        grep -q -- "$option" "$scratch/help" || fail "vantor-netd --help does not mention $option"
    done
fi

if [ "$failed" -ne 0 ]; then
    echo "check_deb: the package has faults (above)" >&2
    exit 1
fi
echo "check_deb: the package is sound"
