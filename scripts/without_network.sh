#!/usr/bin/env bash
# Runs a command in a network namespace of its own in which only loopback (127.0.0.1, ::1) is
# up: nothing the command or the programs it starts send can leave the machine, name look-ups
# included (the system's resolver is not reachable from there). Everything a run needs from
# outside has to be fetched before. Where no namespace can be made (neither as root nor as a
# user namespace), the command runs as it is after a message.
#   scripts/without_network.sh ctest --output-on-failure
set -euo pipefail
if (($# == 0)); then
  echo "Aufruf: scripts/without_network.sh BEFEHL [ARGUMENTE …]" >&2
  exit 2
fi
# Already inside (a nested call): nothing to do.
if [[ ${BRISEL_WITHOUT_NETWORK:-} == 1 ]]; then
  exec "$@"
fi

reason=""
if ! command -v unshare >/dev/null 2>&1; then
  reason="unshare fehlt (Paket util-linux)"
elif ! command -v ip >/dev/null 2>&1; then
  reason="ip fehlt (Paket iproute2, scripts/install_deps.sh --test installiert es)"
else
  # As root a plain network namespace; otherwise one inside a user namespace of our own.
  for way in "--net" "--net --map-root-user"; do
    # shellcheck disable=SC2086
    if unshare $way sh -c 'ip link set lo up' >/dev/null 2>&1; then
      export BRISEL_WITHOUT_NETWORK=1
      # shellcheck disable=SC2086
      exec unshare $way sh -c 'ip link set lo up && exec "$@"' without_network "$@"
    fi
  done
  reason="kein Netzwerk-Namensraum möglich (unshare --net braucht root oder CAP_SYS_ADMIN, unshare --net --map-root-user Benutzer-Namensräume)"
fi
echo "Achtung: $reason – die Tests laufen ohne Abschottung vom Netz. Sie senden selbst nur an" \
  "127.0.0.1, doch Namensauflösungen des Programms können den Rechner verlassen." >&2
exec "$@"
