# avr-gdb commands for the virtual kit: avr-gdb -x kit.gdb prog.elf -ex "target remote :1234"

# "monitor reset" resets the chip behind gdb's back: gdb keeps the registers it read before,
# and would go on showing the old PC. Reading them again shows the chip halted at address 0.
define reset
  monitor reset
  maintenance flush register-cache
  frame
end
document reset
Power-on reset of the kit's chip; it stays halted at address 0, where gdb then shows it.
end
