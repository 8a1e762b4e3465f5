<?php

declare(strict_types=1);

// Everything both apps share, loaded by their front controllers.
require_once __DIR__ . '/broker/BrokerFailure.php';
require_once __DIR__ . '/broker/ErrorInfo.php';
require_once __DIR__ . '/broker/BrokerError.php';
require_once __DIR__ . '/broker/Envelope.php';
require_once __DIR__ . '/broker/encode_request.php';
require_once __DIR__ . '/broker/parse_reply.php';
require_once __DIR__ . '/broker/BrokerClient.php';
require_once __DIR__ . '/frame/twig.php';
require_once __DIR__ . '/frame/headers.php';
require_once __DIR__ . '/frame/csrf.php';
require_once __DIR__ . '/frame/session.php';
require_once __DIR__ . '/frame/Request.php';
require_once __DIR__ . '/frame/Page.php';
require_once __DIR__ . '/frame/route.php';
require_once __DIR__ . '/frame/error_page.php';
require_once __DIR__ . '/frame/run_app.php';
