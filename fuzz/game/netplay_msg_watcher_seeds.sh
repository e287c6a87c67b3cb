#!/usr/bin/env bash
# The watcher channel takes the packets of the peer channel's feed: the same seeds.
# Usage: netplay_msg_watcher_seeds.sh CORPUS_FOLDER
exec bash "$(dirname "$0")/netplay_packets_seeds.sh" "$1"
