package semtestes

const Nada = 0
