# Targets of the tls component.
