ostrel_bench(pane_repaint SOURCES ${src} DEPS ostrel_kit)
