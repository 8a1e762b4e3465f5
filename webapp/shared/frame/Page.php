<?php

declare(strict_types=1);

namespace Quorix\Web\Frame;

/**
 * A handler's answer: a template to render, a redirect after a POST, or a
 * body of its own (an image, a file to download) sent as it is.
 */
final class Page
{
    /** @param array<string, mixed> $vars */
    private function __construct(
        public readonly ?string $template,
        public readonly array $vars,
        public readonly int $status,
        public readonly ?string $location,
        public readonly ?string $body = null,
        public readonly string $contentType = 'text/html; charset=utf-8',
        public readonly ?string $downloadName = null,
    ) {
    }

    /** @param array<string, mixed> $vars */
    public static function render(string $template, array $vars = [], int $status = 200): self
    {
        return new self($template, $vars, $status, null);
    }

    public static function redirect(string $location): self
    {
        return new self(null, [], 303, $location);
    }

    /**
     * Bytes shown by the browser itself, such as an image. The type is
     * sent with nosniff, so the browser never guesses another one.
     */
    public static function content(string $body, string $contentType): self
    {
        return new self(null, [], 200, null, $body, $contentType);
    }

    /**
     * Bytes the browser saves as a file. The name is reduced to a safe
     * set of characters, so it can never break out of its header.
     */
    public static function download(string $body, string $contentType, string $fileName): self
    {
        $safe = preg_replace('/[^A-Za-z0-9._-]/', '_', $fileName);
        return new self(null, [], 200, null, $body, $contentType, $safe === '' || $safe === null ? 'download' : $safe);
    }

    /**
     * The headers this answer needs beyond the security headers sent with
     * every answer.
     *
     * @return array<string, string>
     */
    public function headers(): array
    {
        if ($this->location !== null) {
            return ['Location' => $this->location];
        }
        $headers = ['Content-Type' => $this->contentType];
        if ($this->downloadName !== null) {
            $headers['Content-Disposition'] = 'attachment; filename="' . $this->downloadName . '"';
        }
        return $headers;
    }
}
