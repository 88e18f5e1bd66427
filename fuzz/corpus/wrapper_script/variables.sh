#!/bin/sh
# launcher
LIBDIR=/usr/lib/app
export APP=app
exec -a "$0" "$LIBDIR/${APP}" --flag "$@"
