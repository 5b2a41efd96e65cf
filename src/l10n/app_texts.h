#pragma once

// Every text of the interface catalogue, each entry once with its three
// languages: X(entry, Portuguese, Spanish, English). The catalogue classes
// in app_localizations.h are made from this table.
// clang-format off
#define BOVIRA_APP_TEXTS(X) \
    /* The language of the variant: "pt", "es" or "en". */ \
    X(languageCode, "pt", "es", "en") \
    /* The map page's name. */ \
    X(map, "Mapa", "Mapa", "Map") \
    /* Herd status. */ \
    X(statusActive, "Ativo", "Activo", "Active") \
    X(statusSold, "Vendido", "Vendido", "Sold") \
    X(statusSoldSlaughterhouse, "Vendido (Frigorífico)", "Vendido (frigorífico)", "Sold (slaughterhouse)") \
    X(statusDead, "Morto", "Muerto", "Dead") \
    X(statusTransferred, "Transferido", "Transferido", "Transferred") \
    X(statusMissing, "Extraviado", "Extraviado", "Missing") \
    X(statusExcluded, "Excluído", "Excluido", "Excluded") \
    /* Pregnancy. */ \
    X(pregnancyNotSpecified, "Não informado", "No informado", "Not specified") \
    X(pregnancyPregnant, "Cheia", "Preñada", "Pregnant") \
    X(pregnancyEmpty, "Vazia", "Vacía", "Open (empty)") \
    X(pregnancyAbortion, "Aborto", "Aborto", "Abortion") \
    /* Category. */ \
    X(categoryCalf, "Bezerro(a)", "Ternero/a", "Calf") \
    X(categoryHeiferCalf, "Bezerra", "Ternera", "Heifer calf") \
    X(categoryYearlingSteer, "Garrote", "Novillo joven", "Yearling steer") \
    X(categoryHeifer, "Novilha", "Vaquilla", "Heifer") \
    X(categorySteer, "Boi", "Novillo", "Steer") \
    X(categoryCow, "Vaca", "Vaca", "Cow") \
    X(categoryBull, "Touro", "Toro", "Bull") \
    X(categoryBroodCow, "Matriz", "Matriz", "Brood cow") \
    X(categoryBreedingBull, "Reprodutor", "Reproductor", "Breeding bull") \
    X(categoryOther, "Outro", "Otro", "Other") \
    /* Breed. */ \
    X(breedNotSpecified, "—", "—", "—") \
    X(breedCrossbreed, "Cruzamento", "Cruce", "Crossbreed") \
    X(breedOther, "Outro", "Otro", "Other") \
    /* Sex. */ \
    X(sexMale, "Macho", "Macho", "Male") \
    X(sexFemale, "Fêmea", "Hembra", "Female") \
    X(sexNotSpecified, "—", "—", "—") \
    /* Sign-in and registration. */ \
    X(interfaceLanguage, "Idioma da interface", "Idioma de la interfaz", "Interface language") \
    X(languagePortuguese, "Português (Brasil)", "Portugués (Brasil)", "Portuguese (Brazil)") \
    X(languageEnglish, "English", "English", "English") \
    X(languageSpanish, "Español", "Español", "Español") \
    X(loginIdentifier, "E-mail ou nome de usuário", "Correo o nombre de usuario", "Email or username") \
    X(password, "Senha", "Contraseña", "Password") \
    X(confirmPassword, "Confirmar senha", "Confirmar contraseña", "Confirm password") \
    X(signIn, "Entrar", "Iniciar sesión", "Sign in") \
    X(forgotPassword, "Esqueci minha senha", "Olvidé mi contraseña", "Forgot password") \
    X(createAccount, "Criar conta", "Crear cuenta", "Create account") \
    X(registerIntro, "Após cadastrar, enviaremos um link de confirmação para seu e-mail.", "Después de registrarte, enviaremos un enlace de confirmación a tu correo.", "After signing up, we will send a confirmation link to your email.") \
    X(email, "E-mail", "Correo electrónico", "Email") \
    X(username, "Nome de usuário", "Nombre de usuario", "Username") \
    X(firstName, "Nome", "Nombre", "First name") \
    X(lastName, "Sobrenome", "Apellido", "Last name") \
    X(goToSignIn, "Ir para o login", "Ir al inicio de sesión", "Go to sign in") \
    X(alreadyHaveAccount, "Já tem conta?", "¿Ya tienes cuenta?", "Already have an account?") \
    /* Farm shell and settings. */ \
    X(navDashboard, "Painel", "Panel", "Dashboard") \
    X(navHerd, "Rebanho", "Hato", "Herd") \
    X(navChute, "Brete", "Manga", "Chute") \
    X(navReports, "Relatórios", "Relatórios", "Relatórios") \
    X(navFinance, "Finanças", "Finanças", "Finanças") \
    X(settings, "Configurações", "Configuración", "Settings") \
    X(signOut, "Sair", "Salir", "Sign out") \
    X(loading, "Carregando…", "Cargando…", "Loading…") \
    X(settingsIntro, "Preferências e fazendas da conta neste aparelho.", "Preferencias y fincas de la cuenta en este dispositivo.", "Preferences and farms for this account on this device.") \
    X(themeTitle, "Tema", "Tema", "Theme") \
    X(themeDescription, "Escuro e claro como na web. «Sistema» segue o Windows.", "Oscuro y claro como en la web. «Sistema» sigue Windows.", "Dark and light like the web. “System” follows Windows.") \
    X(themeDark, "Escuro", "Oscuro", "Dark") \
    X(themeLight, "Claro", "Claro", "Light") \
    X(themeSystem, "Sistema", "Sistema", "System") \
    X(languageTitle, "Idioma", "Idioma", "Language") \
    X(languageDescription, "Salvo na sua conta e usado no app e nos e-mails.", "Guardado en tu cuenta y usado en la app y en los correos.", "Saved to your account and used in the app and emails.") \
    X(languageSaved, "Idioma salvo.", "Idioma guardado.", "Language saved.") \
    X(languageSaveFailed, "Não foi possível salvar o idioma no servidor. Preferência local mantida.", "No se pudo guardar el idioma en el servidor. Preferencia local mantenida.", "Could not save language on the server. Local preference kept.") \
    /* Application updates: the settings card, the shell's banner and the confirmation. %1 is a version label, a percentage or the download site. */ \
    X(updateTitle, "Atualização", "Actualización", "Updates") \
    X(updateInstalledVersion, "Versão instalada: %1", "Versión instalada: %1", "Installed version: %1") \
    X(updateDescription, "No Windows o app consulta o site, baixa o instalador e aplica em silêncio na pasta atual. O rebanho offline não é apagado.", "En Windows la app consulta el sitio, descarga el instalador y lo aplica en silencio en la carpeta actual. El hato offline no se borra.", "On Windows the app checks the site, downloads the installer, and applies it silently in the current folder. Offline herd data is not deleted.") \
    X(updateChecking, "Procurando atualização…", "Buscando actualización…", "Checking for updates…") \
    X(updateUpToDate, "Você já está na versão mais recente (%1).", "Ya tienes la versión más reciente (%1).", "You are already on the latest version (%1).") \
    X(updateAvailable, "Versão %1 disponível", "Versión %1 disponible", "Version %1 is available") \
    X(updateDownloading, "Baixando atualização… %1%", "Descargando actualización… %1%", "Downloading update… %1%") \
    X(updateVerifying, "Verificando arquivo…", "Verificando archivo…", "Verifying file…") \
    X(updateLaunching, "Fechando para atualizar…", "Cerrando para actualizar…", "Closing to update…") \
    X(updateNoConnection, "Sem conexão para checar atualização.", "Sin conexión para buscar actualizaciones.", "No connection to check for updates.") \
    X(updateErrorAdvice, "Se o problema continuar, baixe o instalador em %1.", "Si el problema continúa, descarga el instalador en %1.", "If it keeps failing, download the installer from %1.") \
    X(updateCheck, "Verificar atualizações", "Buscar actualizaciones", "Check for updates") \
    X(updateLater, "Depois", "Después", "Later") \
    X(updateNow, "Atualizar agora", "Actualizar ahora", "Update now") \
    X(updateFromSite, "Baixar no site", "Descargar en el sitio", "Download from the site") \
    X(updateNeedsElevation, "Esta instalação precisa de permissão do Windows. O instalador vai abrir normalmente.", "Esta instalación necesita permiso de Windows. El instalador se abrirá de forma normal.", "This install needs Windows permission. The installer will open normally.") \
    X(updateConfirmTitle, "Reiniciar e atualizar", "Reiniciar y actualizar", "Restart and update") \
    X(updateConfirmMessage, "O Bovira vai fechar, instalar a versão %1 e reabrir. Os dados locais (rebanho, fotos, fila de sync) permanecem neste PC.", "Bovira se cerrará, instalará la versión %1 y volverá a abrir. Los datos locales (hato, fotos, cola de sync) permanecen en este PC.", "Bovira will close, install version %1, and reopen. Local data (herd, photos, sync queue) stays on this PC.") \
    X(visualTagTitle, "Brinco visual", "Arete visual", "Visual tag") \
    X(earLeft, "Orelha esquerda", "Oreja izquierda", "Left ear") \
    X(earRight, "Orelha direita", "Oreja derecha", "Right ear") \
    X(earBoth, "Ambas", "Ambas", "Both") \
    X(farmsTitle, "Fazendas", "Fincas", "Farms") \
    X(createFarm, "Criar fazenda", "Crear finca", "Create farm") \
    X(backupTitle, "Backup", "Respaldo", "Backup") \
    X(farmListFailed, "Não foi possível ler as fazendas deste aparelho.", "No se pudieron leer las fincas de este dispositivo.", "Could not read the farms on this device.") \
    X(retry, "Tentar de novo", "Reintentar", "Try again") \
    X(cancel, "Cancelar", "Cancelar", "Cancel") \
    /* The animal page's photo from the camera. %1 is the camera's own error text. */ \
    X(camera, "Câmera", "Cámara", "Camera") \
    X(cameraNotFound, "Nenhuma câmera encontrada neste computador.", "No se encontró ninguna cámara en esta computadora.", "No camera found on this computer.") \
    X(cameraStarting, "Abrindo a câmera…", "Abriendo la cámara…", "Opening the camera…") \
    X(cameraTakePhoto, "Tirar foto", "Tomar foto", "Take photo") \
    X(cameraFailed, "Não foi possível usar a câmera: %1", "No se pudo usar la cámara: %1", "Could not use the camera: %1") \
    /* A second start on a data folder that a running Bovira holds. */ \
    X(alreadyOpen, "O Bovira já está aberto neste computador. Use a janela que já está aberta.", "Bovira ya está abierto en esta computadora. Usa la ventana que ya está abierta.", "Bovira is already open on this computer. Use the window that is already open.") \
    /* A server address from the environment that is refused: the variable, the address (without its user part), why. */ \
    X(serverAddressRefused, "Endereço de servidor recusado: %1=%2: %3.", "Dirección de servidor rechazada: %1=%2: %3.", "Server address refused: %1=%2: %3.") \
    X(serverAddressIncomplete, "não é um endereço completo (ex.: http://127.0.0.1:8765/api/v1)", "no es una dirección completa (p. ej.: http://127.0.0.1:8765/api/v1)", "it is not a complete address (e.g. http://127.0.0.1:8765/api/v1)") \
    X(serverAddressScheme, "use http ou https", "use http o https", "use http or https") \
    X(serverAddressClearText, "sem https, só um servidor desta máquina (127.0.0.1 ou localhost)", "sin https, solo un servidor de esta máquina (127.0.0.1 o localhost)", "without https, only a server on this machine (127.0.0.1 or localhost)") \
    X(serverAddressExtras, "tire a consulta, o fragmento e o usuário do endereço", "quite la consulta, el fragmento y el usuario de la dirección", "remove the query, the fragment and the user from the address") \
    X(serverAddressApiPath, "o caminho deve terminar em /api/v1", "la ruta debe terminar en /api/v1", "the path must end in /api/v1") \
    X(dataFolderUnavailable, "Não foi possível usar a pasta de dados do Bovira: %1", "No se pudo usar la carpeta de datos de Bovira: %1", "Could not use the Bovira data folder: %1")
// clang-format on
