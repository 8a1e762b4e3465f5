<?php

declare(strict_types=1);

namespace Quorix\Web\Frame;

/** What a handler may read of the HTTP request. */
final class Request
{
    /**
     * @param array<string, mixed> $query
     * @param array<string, mixed> $form
     */
    public function __construct(
        public readonly string $method,
        public readonly string $path,
        public readonly array $query,
        public readonly array $form,
        public readonly string $clientIp,
        public readonly string $userAgent,
    ) {
    }

    public static function fromGlobals(): self
    {
        $path = parse_url((string) ($_SERVER['REQUEST_URI'] ?? '/'), PHP_URL_PATH);
        return new self(
            strtoupper((string) ($_SERVER['REQUEST_METHOD'] ?? 'GET')),
            is_string($path) && $path !== '' ? $path : '/',
            $_GET,
            $_POST,
            (string) ($_SERVER['REMOTE_ADDR'] ?? ''),
            (string) ($_SERVER['HTTP_USER_AGENT'] ?? ''),
        );
    }

    /** A form field as text; arrays and missing fields read as empty. */
    public function field(string $name): string
    {
        return textOf($this->form[$name] ?? '');
    }

    /** A query parameter as text, read like a form field. */
    public function param(string $name): string
    {
        return textOf($this->query[$name] ?? '');
    }
}

function textOf(mixed $value): string
{
    return is_string($value) ? $value : '';
}
