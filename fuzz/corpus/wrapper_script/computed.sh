#!/usr/bin/env bash
HERE=$(dirname "$0")
exec "$HERE/app" "$@"
exec /opt/app/bin/app
