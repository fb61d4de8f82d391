#!/usr/bin/env bash
# Puts Unicorn 2.1 (Debian 13's packages) into build/engine/root when the
# machine's own Unicorn is older, for the board's fast SRAM (docs/engine.md:
# "The emulator engine"). The machine's apt configuration and packages stay as
# they are: apt runs with its own state, cache and source list under
# build/engine/apt, and the packages are only unpacked, never installed.
# The packages are fetched at one pinned version, the one the board is
# measured and tested on; build/engine/root/.complete records it, and a copy
# of any other version (or an unfinished one) is fetched again.
# Exits 0 when build/engine/root holds the engine or none is needed, 1 when
# it could not be fetched (the build then uses the system's engine).
set -euo pipefail
cd "$(dirname "$0")/.."

wanted=2.1
release=trixie          # Debian 13
pinned=2.1.1-2+b2       # its Unicorn packages' version
packages=(libunicorn2t64 libunicorn-dev)
engine=$PWD/build/engine
root=$engine/root

version_at_least() { dpkg --compare-versions "$1" ge "$2"; }

system=$(pkg-config --modversion unicorn 2>/dev/null || echo 0)
if version_at_least "$system" "$wanted"; then
    exit 0  # the system's engine is new enough
fi
if [[ -f $root/.complete && $(<"$root"/.complete) == "$pinned" ]]; then
    exit 0
fi

# The URI of the machine's own Debian archive, from either source format.
debian_uri() {
    local codename
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    {
        [[ -f /etc/apt/sources.list ]] && cat /etc/apt/sources.list
        for f in /etc/apt/sources.list.d/*.list; do [[ -f $f ]] && cat "$f"; done
    } | awk -v suite="$codename" '
        $1 == "deb" {
            i = 2
            if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
            if ($(i + 1) == suite) { print $i; exit }
        }'
    for f in /etc/apt/sources.list.d/*.sources; do
        [[ -f $f ]] || continue
        # deb822: stanzas separated by blank lines; one with Types deb, the
        # machine's release among its Suites.
        awk -v suite="$codename" '
            BEGIN { RS = ""; FS = "\n" }
            {
                uri = ""; deb = 0; match_suite = 0
                for (n = 1; n <= NF; n++) {
                    line = $n
                    if (line ~ /^Types:/ && line ~ /[ \t]deb([ \t]|$)/) deb = 1
                    if (line ~ /^URIs:/) { split(line, u, /[ \t]+/); uri = u[2] }
                    if (line ~ /^Suites:/) {
                        k = split(line, s, /[ \t]+/)
                        for (j = 2; j <= k; j++) if (s[j] == suite) match_suite = 1
                    }
                }
                if (deb && match_suite && uri != "") { print uri; exit }
            }' "$f"
    done
}

uri=$(debian_uri | head -n 1)
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
if [[ -z $uri || ! -f $keyring ]]; then
    echo "fetch-engine: no Debian source entry or archive keyring on this machine" >&2
    exit 1
fi

apt_dir=$engine/apt
rm -rf "$apt_dir" "$root"
mkdir -p "$apt_dir"/state/lists/partial "$apt_dir"/cache/archives/partial "$apt_dir"/etc/preferences.d \
    "$apt_dir"/etc/sources.list.d "$apt_dir"/debs
: >"$apt_dir"/state/status
echo "deb [signed-by=$keyring] $uri $release main" >"$apt_dir"/etc/sources.list
apt_options=(
    -o "Dir::State=$apt_dir/state"
    -o "Dir::State::status=$apt_dir/state/status"
    -o "Dir::Cache=$apt_dir/cache"
    -o "Dir::Etc::SourceList=$apt_dir/etc/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/etc/sources.list.d"
    -o "Dir::Etc::Preferences=$apt_dir/etc/preferences"
    -o "Dir::Etc::PreferencesParts=$apt_dir/etc/preferences.d"
    -o "APT::Sandbox::User=root"
    -o "Acquire::Languages=none"
    -o "Acquire::Retries=0"
    -o "Acquire::http::Timeout=30"
    -o "Acquire::IndexTargets::deb::Contents-deb::DefaultEnabled=false"
    -q
)
if ! apt-get "${apt_options[@]}" update >"$apt_dir"/update.log 2>&1; then
    echo "fetch-engine: the Debian $release package lists could not be fetched (see $apt_dir/update.log)" >&2
    exit 1
fi
if ! (cd "$apt_dir"/debs && apt-get "${apt_options[@]}" download "${packages[@]/%/=$pinned}") \
    >"$apt_dir"/download.log 2>&1; then
    echo "fetch-engine: ${packages[*]} $pinned could not be fetched (see $apt_dir/download.log)" >&2
    exit 1
fi

mkdir -p "$root"
for deb in "$apt_dir"/debs/*.deb; do
    version=$(dpkg-deb -f "$deb" Version)
    if [[ $version != "$pinned" ]]; then
        echo "fetch-engine: $(basename "$deb") is version $version, not $pinned" >&2
        exit 1
    fi
    dpkg-deb -x "$deb" "$root"
done

# The pkg-config file names /usr; this copy lives under $root instead.
pc=$(find "$root" -name unicorn.pc | head -n 1)
if [[ -z $pc ]]; then
    echo "fetch-engine: the packages hold no unicorn.pc" >&2
    exit 1
fi
sed -i -E "s#^(prefix|libdir|includedir)=/usr#\1=$root/usr#" "$pc"
echo "$pinned" >"$root"/.complete
echo "fetch-engine: Unicorn $(pkg-config --modversion "$pc") in $root"
