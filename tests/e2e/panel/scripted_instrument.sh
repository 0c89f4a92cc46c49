#!/usr/bin/env bash
# An instrument for replies that the simulator does not give, run by socat with the port as
# its standard input and output: answers "*IDN?\r" with $SCRIPTED_IDN and "*IDLCD\r" with
# $SCRIPTED_IDLCD (each with its carriage return added), anything else with "ERR\r".
while IFS= read -r -d $'\r' command; do
  case $command in
    '*IDN?') printf '%s\r' "$SCRIPTED_IDN" ;;
    '*IDLCD') printf '%s\r' "$SCRIPTED_IDLCD" ;;
    *) printf 'ERR\r' ;;
  esac
done
