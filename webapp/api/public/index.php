<?php

declare(strict_types=1);

require dirname(__DIR__, 2) . '/shared/bootstrap.php';
require dirname(__DIR__) . '/lib/exchange.php';

$answer = Quorix\Web\Api\handle(
    $_SERVER['REQUEST_METHOD'] ?? 'GET',
    parse_url($_SERVER['REQUEST_URI'] ?? '/', PHP_URL_PATH) ?: '/',
    $_SERVER['HTTP_AUTHORIZATION'] ?? null,
    (string) file_get_contents('php://input', false, null, 0, 1 << 20),
    $_SERVER['REMOTE_ADDR'] ?? '',
    Quorix\Web\Broker\BrokerClient::forApp('api'),
);
http_response_code($answer->status);
header('Content-Type: application/json');
header('Cache-Control: no-store');
header('X-Content-Type-Options: nosniff');
foreach ($answer->headers as $name => $value) {
    header($name . ': ' . $value);
}
echo $answer->body;
